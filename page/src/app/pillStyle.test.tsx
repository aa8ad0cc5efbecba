import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { PillView } from './PillView';

// The page's own stylesheet over a pill as the root draws it, resolved the
// way the cascade does for plain rules: the most specific matching selector
// wins, the later one among equals; custom properties come from :root.
const css = readFileSync(join(__dirname, '../styles/index.css'), 'utf8');

function styleRules(): CSSStyleRule[] {
  const style = document.createElement('style');
  style.textContent = css;
  document.head.append(style);
  const rules = [...(style.sheet?.cssRules ?? [])].filter((rule): rule is CSSStyleRule => rule instanceof CSSStyleRule);
  style.remove();
  return rules;
}

function resolve(value: string, rules: CSSStyleRule[]): string {
  const root = rules.find((rule) => rule.selectorText === ':root');
  return value.replace(/var\((--[\w-]+)\)/g, (_, name: string) => root?.style.getPropertyValue(name).trim() ?? '');
}

/** Ids, then classes, attributes and pseudo-classes, then type names; enough for this stylesheet's selectors. */
function specificity(selector: string): number {
  const ids = selector.match(/#[\w-]+/g)?.length ?? 0;
  const classes = selector.match(/\.[\w-]+|\[[^\]]+\]|:(?!:)[\w-]+/g)?.length ?? 0;
  const types = selector.match(/(^|[\s>+~])[a-z][\w-]*/gi)?.length ?? 0;
  return ids * 10_000 + classes * 100 + types;
}

/** The value of a property on an element in the given state, from the rules whose selector matches. */
function declared(element: Element, property: string, rules: CSSStyleRule[], state: (selector: string) => string): string {
  let best = { rank: -1, value: '' };
  for (const rule of rules) {
    for (const selector of rule.selectorText.split(',').map((part) => part.trim())) {
      if (!element.matches(state(selector))) continue;
      const direct = rule.style.getPropertyValue(property);
      const fromOutline = property === 'outline-color' ? /solid\s+(\S+)/.exec(rule.style.getPropertyValue('outline'))?.[1] : undefined;
      const value = direct || fromOutline;
      if (value && specificity(selector) >= best.rank) best = { rank: specificity(selector), value };
    }
  }
  return resolve(best.value, rules);
}

describe('the pill', () => {
  it("keeps a focus ring that is not the unread dot's colour", () => {
    const rules = styleRules();
    const { getByRole } = render(<PillView state="unread" onClick={() => {}} />);
    const body = getByRole('button', { name: 'Open Kelvara' });
    const dot = body.firstElementChild as Element;
    // Read the focus-visible rules as if the body had the keyboard focus.
    const focused = (selector: string) => selector.replace(/:focus-visible/g, '');
    const ring = declared(body, 'outline-color', rules, focused);
    const news = declared(dot, 'background', rules, (selector) => selector);
    expect(ring).not.toBe('');
    expect(news).not.toBe('');
    expect(ring).not.toBe(news);
  });
});
