// Installable and offline: the service worker (sw.js) keeps the site's files.
// When a new version takes over, a page that has not started its sound
// reloads into it at once; one that plays, or whose editor holds unsaved
// edits, says so and stays.
import { hasEdits } from './editor.js';
import { note, page } from './state.js';

export function registerServiceWorker() {
  if (!('serviceWorker' in navigator)) return;
  const updating = navigator.serviceWorker.controller !== null;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (!updating) return;
    if (page.started || hasEdits()) note('A new version of ZARN is ready: it loads when you reload the page.');
    else location.reload();
  });
  navigator.serviceWorker.register('sw.js').catch((error) => console.warn(`No offline copy: ${error.message}`));
}
