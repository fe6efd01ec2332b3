// An append-only record of what the host did, one JSON object per line, in the user
// data directory. It outlives each process, so a restored run adds to the same file
// and the demo's summary reads the whole story from it.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const JOURNAL_FILE = 'host-app-journal.jsonl';

class Journal {
  constructor(userDataPath, run) {
    this.file = path.join(userDataPath, JOURNAL_FILE);
    this.run = run;
    fs.mkdirSync(userDataPath, { recursive: true, mode: 0o700 });
  }

  // Synchronous, so that an entry made just before an immediate exit is on disk.
  record(event, details = {}) {
    const entry = { ...details, time: Date.now(), pid: process.pid, run: this.run, event };
    fs.appendFileSync(this.file, `${JSON.stringify(entry)}\n`, { mode: 0o600 });
  }
}

function readJournal(file) {
  let text;
  try { text = fs.readFileSync(file, 'utf8'); } catch { return []; }
  const entries = [];
  for (const line of text.split('\n')) {
    if (!line) continue;
    try { entries.push(JSON.parse(line)); } catch { /* a torn last line from a killed process */ }
  }
  return entries;
}

module.exports = { Journal, readJournal, JOURNAL_FILE };
