import type { KeyboardEvent } from 'react';

/**
 * Keys of a one-line edit: Enter commits; Escape cancels the edit and stops
 * there, since elsewhere in the card Escape collapses the card. `cancel`
 * answers false when there was nothing to cancel, letting Escape go on.
 */
export function handleEditKeys(event: KeyboardEvent, commit: () => void, cancel: () => boolean | void): void {
  if (event.key === 'Enter') {
    event.preventDefault();
    commit();
  } else if (event.key === 'Escape' && cancel() !== false) {
    event.stopPropagation();
    event.preventDefault();
  }
}
