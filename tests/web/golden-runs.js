// The golden runs of tests/golden.txt, the one list of checksums every suite reads:
// { name, drive (a file in drives/, or null for the built-in), script (null: the drive's default run), sha256 }.
import fs from 'node:fs';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);

export const goldenRuns = fs.readFileSync(path.join(here, '../golden.txt'), 'utf8').split('\n')
  .filter((line) => line.trim() !== '' && !line.startsWith('#'))
  .map((line) => {
    const [name, drive, script, sha256] = line.trim().split(/\s+/);
    return { name, drive: drive === '-' ? null : drive, script: script === '-' ? null : script, sha256 };
  });

export const defaultRunSha256 = goldenRuns.find((run) => run.name === 'default').sha256;
