// The browser's localStorage, which private browsing may refuse: reads then give null and writes are
// dropped, so whatever depends on it lasts for this visit only.

export function readStored(key) {
  try {
    return localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

export function writeStored(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (_) {
    // Nothing else changes; the value is simply not kept.
  }
}
