import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { renderToStaticMarkup } from 'react-dom/server';
import { createElement } from 'react';
import { describe, expect, it } from 'vitest';
import { BrandMark } from './shared/brand/BrandMark';

const pageDir = join(__dirname, '..');

function parse(file: string, type: DOMParserSupportedType): Document {
  return new DOMParser().parseFromString(readFileSync(join(pageDir, file), 'utf8'), type);
}

describe('index.html', () => {
  const doc = parse('index.html', 'text/html');

  it('declares the window page: language, charset, icon, viewport, title', () => {
    expect(doc.documentElement.lang).toBe('en');
    expect(doc.querySelector('meta[charset]')?.getAttribute('charset')).toBe('UTF-8');
    const icon = doc.querySelector('link[rel="icon"]');
    expect(icon?.getAttribute('href')).toBe('/kelvara-mark.svg');
    expect(icon?.getAttribute('type')).toBe('image/svg+xml');
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe(
      'width=device-width, initial-scale=1.0',
    );
    expect(doc.title).toBe('Kelvara');
  });

  it('holds only the root, with the mark the build fills with the first view, and one external module script', () => {
    const root = doc.getElementById('root');
    expect([...(root?.childNodes ?? [])].map((node) => [node.nodeType, node.textContent])).toEqual([[Node.COMMENT_NODE, 'app-shell']]);
    expect([...doc.body.children].filter((element) => element.tagName !== 'SCRIPT')).toEqual([root]);
    const scripts = [...doc.querySelectorAll('script')];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]?.type).toBe('module');
    expect(scripts[0]?.getAttribute('src')).toBeTruthy();
    expect(scripts[0]?.textContent?.trim()).toBe('');
    expect(doc.querySelector('[style], style')).toBeNull();
  });
});

describe('brand mark', () => {
  function shapes(svg: Element) {
    return [...svg.querySelectorAll('rect')].map((rect) =>
      ['x', 'y', 'width', 'height', 'fill', 'stroke', 'stroke-width', 'opacity']
        .map((name) => `${name}=${rect.getAttribute(name) ?? ''}`)
        .join(' '),
    );
  }

  const file = parse('public/kelvara-mark.svg', 'image/svg+xml').documentElement;

  it('is a 44 by 44 picture on the dark square', () => {
    expect(file.getAttribute('width')).toBe('44');
    expect(file.getAttribute('height')).toBe('44');
    expect(shapes(file)[0]).toBe('x= y= width=44 height=44 fill=#120910 stroke= stroke-width= opacity=');
  });

  it('draws the same shapes inline in the header as in the document icon', () => {
    const markup = renderToStaticMarkup(createElement(BrandMark));
    const inline = new DOMParser().parseFromString(markup, 'text/html').querySelector('svg');
    expect(inline?.getAttribute('viewBox')).toBe('0 0 44 44');
    expect(shapes(inline!)).toEqual(shapes(file));
  });
});
