// The list of received files' records behind the history: each file once (by its path or name, time and
// size, whichever way its record came: the list, a live event or an upload's reply), newest first,
// at most `limit`.

// "dd.mm.yyyy" and "HH:MM:SS" turned into one text that sorts by time.
export function sortKey(record) {
  const d = /^(\d{2})\.(\d{2})\.(\d{4})$/.exec(record.date || "");
  const date = d ? `${d[3]}${d[2]}${d[1]}` : "00000000";
  return `${date} ${record.timestamp || "00:00:00"}`;
}

export function recordKey(record) {
  return `${record.path || record.name}|${record.date} ${record.timestamp}|${record.size}`;
}

export class ReceivedList {
  constructor(limit) {
    this.limit = limit;
    // { record, key, seq, sort, fresh }, newest first; records that share a time keep their arrival order.
    this.entries = [];
    this.keys = new Set();
    this.seq = 0;
  }

  // Adds a record unless the list has it; the new entry, or null.
  add(record, fresh = false) {
    if (!record || typeof record !== "object") return null;
    const key = recordKey(record);
    if (this.keys.has(key)) return null;
    const entry = { record, key, seq: this.seq++, sort: sortKey(record), fresh };
    this.keys.add(key);
    this.entries.push(entry);
    this.entries.sort((a, b) => (a.sort === b.sort ? b.seq - a.seq : a.sort < b.sort ? 1 : -1));
    while (this.entries.length > this.limit) this.keys.delete(this.entries.pop().key);
    return this.keys.has(key) ? entry : null;
  }
}
