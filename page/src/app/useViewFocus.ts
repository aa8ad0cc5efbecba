import { createRef, useEffect, useRef, useState, type RefObject } from 'react';
import type { ViewName } from './views';

/** The elements the keyboard goes to when the view changes; each is set by the component that draws it. */
export interface FocusTargets {
  /** The card's box: focus inside it is remembered, and a dialog open in it keeps the focus. */
  card: RefObject<HTMLDivElement | null>;
  chevron: RefObject<HTMLButtonElement | null>;
  question: RefObject<HTMLInputElement | null>;
  pill: RefObject<HTMLDivElement | null>;
}

export interface ViewFocus {
  targets: FocusTargets;
  /** The card folds to the pill; folded from the keyboard, the pill takes the focus. */
  folding(byKeyboard: boolean): void;
  /** The pill opens the card; opened by a pointer, the question field takes the focus. */
  opening(byPointer: boolean): void;
}

function usable(element: Element | null): element is HTMLElement {
  return element instanceof HTMLElement && element.isConnected && !element.matches(':disabled');
}

/**
 * The keyboard follows the view: the pill takes the focus when the card was
 * folded from the keyboard (a ring on it after a mouse press would only look
 * like news); the card opened by a click on the pill is ready for a question,
 * and opened from the keyboard gives the focus back to where it was.
 */
export function useViewFocus(shown: ViewName): ViewFocus {
  const cardFocus = useRef<Element | null>(null);
  const foldedByKeyboard = useRef(false);
  const openedByPointer = useRef(false);
  const shownBefore = useRef(shown);
  // One record for the page's life: effects and handlers may hold it.
  const [focus] = useState<ViewFocus>(() => ({
    targets: {
      card: createRef<HTMLDivElement>(),
      chevron: createRef<HTMLButtonElement>(),
      question: createRef<HTMLInputElement>(),
      pill: createRef<HTMLDivElement>(),
    },
    folding: (byKeyboard) => {
      foldedByKeyboard.current = byKeyboard;
    },
    opening: (byPointer) => {
      openedByPointer.current = byPointer;
    },
  }));
  const { targets } = focus;

  useEffect(() => {
    const before = shownBefore.current;
    shownBefore.current = shown;
    if (before === 'card' && shown === 'pill') {
      if (foldedByKeyboard.current) targets.pill.current?.focus();
    } else if (before === 'pill' && shown === 'card') {
      // A dialog that opened with the card holds the focus until it closes.
      if (targets.card.current?.querySelector('dialog[open]')) return;
      const question = targets.question.current;
      const back = cardFocus.current;
      const target = openedByPointer.current && usable(question) ? question : usable(back) ? back : targets.chevron.current;
      target?.focus();
    }
  }, [shown, targets]);

  useEffect(() => {
    const remember = (event: FocusEvent) => {
      if (event.target instanceof Element && targets.card.current?.contains(event.target)) cardFocus.current = event.target;
    };
    document.addEventListener('focusin', remember);
    return () => document.removeEventListener('focusin', remember);
  }, [targets]);

  return focus;
}
