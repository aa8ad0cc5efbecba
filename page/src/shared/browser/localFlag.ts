// On/off choices the page remembers in the web view's local storage as "1"
// or "0". A storage failure reads as off; a failed write is ignored.

export function readLocalFlag(key: string): boolean {
  try {
    return window.localStorage.getItem(key) === '1';
  } catch {
    return false;
  }
}

export function writeLocalFlag(key: string, on: boolean): void {
  try {
    window.localStorage.setItem(key, on ? '1' : '0');
  } catch {
    // The choice is a convenience; losing it is harmless.
  }
}
