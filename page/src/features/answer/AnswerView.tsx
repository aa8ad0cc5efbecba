import { Component, Fragment, useId, useMemo, useState, type KeyboardEvent, type ReactNode } from 'react';
import type { Exchange, Term } from '../../shared/bridge/types';
import { DRAG_EXCLUDED } from '../../shared/controls/dragMarks';
import { wasStopped } from '../turn/exchanges';
import { parseBlocks, type Block, type Inline } from './markdown';
import { inlineText, isValueText } from './tableCells';
import { markTerms, termsIn } from './terms';

interface TermControls {
  terms: readonly Term[];
  open: number | null;
  toggle(index: number): void;
  lineId(index: number): string;
}

function TermButton({ index, text, fence, controls }: { index: number; text: string; fence: boolean; controls: TermControls }) {
  const expanded = controls.open === index;
  return (
    <button
      type="button"
      className={fence ? 'card__fence card__term' : 'card__term'}
      aria-expanded={expanded}
      aria-controls={controls.lineId(index)}
      onClick={(event) => {
        // WebKit does not focus a pressed button by itself.
        event.currentTarget.focus();
        controls.toggle(index);
      }}
    >
      {text}
    </button>
  );
}

/** An opened line below a long table would sit under the question field: bring it into view. */
const reveal = (line: HTMLElement | null) => line?.scrollIntoView?.({ block: 'nearest' });

function TermLine({ index, controls }: { index: number; controls: TermControls }) {
  const term = controls.terms[index];
  if (!term) return null;
  return (
    <p role="note" className="card__term-line" id={controls.lineId(index)} ref={reveal}>
      <strong>{term.term}</strong>: {term.meaning}
    </p>
  );
}

function InlineNodes({ nodes, controls }: { nodes: readonly Inline[]; controls: TermControls }) {
  return nodes.map((node, i) => {
    switch (node.kind) {
      case 'text':
        return <Fragment key={i}>{node.text}</Fragment>;
      case 'bold':
        return (
          <strong key={i}>
            <InlineNodes nodes={node.children} controls={controls} />
          </strong>
        );
      case 'italic':
        return (
          <em key={i}>
            <InlineNodes nodes={node.children} controls={controls} />
          </em>
        );
      case 'code':
        return (
          <code key={i} className="card__code">
            {node.text}
          </code>
        );
      case 'fence':
        return (
          <span key={i} className="card__fence">
            {node.name}
          </span>
        );
      case 'term':
        return <TermButton key={i} index={node.index} text={node.text} fence={node.fence} controls={controls} />;
    }
  });
}

function BlockView({ block, controls }: { block: Block; controls: TermControls }) {
  switch (block.kind) {
    case 'paragraph':
      return (
        <p className="card__paragraph">
          <InlineNodes nodes={block.children} controls={controls} />
        </p>
      );
    case 'heading':
      return (
        <div className="card__subhead">
          <InlineNodes nodes={block.children} controls={controls} />
        </div>
      );
    case 'list': {
      const items = block.items.map((item, i) => (
        <li key={i}>
          <InlineNodes nodes={item} controls={controls} />
        </li>
      ));
      return block.ordered ? <ol className="card__list">{items}</ol> : <ul className="card__list">{items}</ul>;
    }
    case 'code_block':
      return <pre className="card__code-block">{block.text}</pre>;
    case 'table':
      return (
        <div className="card__table-wrap">
          <table className="card__table">
            <thead>
              <tr>
                {block.header.map((cell, i) => (
                  <th key={i} className="card__nowrap">
                    <InlineNodes nodes={cell} controls={controls} />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {block.rows.map((row, r) => (
                <tr key={r}>
                  {row.map((cell, c) => (
                    <td key={c} className={isValueText(inlineText(cell)) ? 'card__nowrap' : undefined}>
                      <InlineNodes nodes={cell} controls={controls} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
  }
}

/** The answer's blocks with its terms marked; terms found nowhere are listed after them. */
export function AnswerMarkdown({ answer, terms = [] }: { answer: string; terms?: readonly Term[] }) {
  const prefix = useId();
  const [open, setOpen] = useState<number | null>(null);
  const blocks = useMemo(() => {
    const parsed = parseBlocks(answer);
    return terms.length > 0 ? markTerms(parsed, terms) : parsed;
  }, [answer, terms]);
  const marked = useMemo(() => new Set(blocks.flatMap(termsIn)), [blocks]);
  const unmarked = terms.map((_, index) => index).filter((index) => !marked.has(index));
  const controls: TermControls = {
    terms,
    open,
    toggle: (index) => setOpen((current) => (current === index ? null : index)),
    lineId: (index) => `${prefix}-term-${index}`,
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || open === null) return;
    // Elsewhere in the card Escape collapses it; here it only closes the term.
    event.stopPropagation();
    event.preventDefault();
    setOpen(null);
  };
  return (
    <div className="card__answer selectable" {...DRAG_EXCLUDED} onKeyDown={onKeyDown}>
      {blocks.map((block, i) => (
        <Fragment key={i}>
          <BlockView block={block} controls={controls} />
          {open !== null && termsIn(block).includes(open) && <TermLine index={open} controls={controls} />}
        </Fragment>
      ))}
      {unmarked.length > 0 && (
        <>
          <p className="card__terms-row">
            <span className="card__terms-label">Terms:</span>
            {unmarked.map((index) => (
              <Fragment key={index}>
                {' '}
                <TermButton index={index} text={terms[index]?.term ?? ''} fence={false} controls={controls} />
              </Fragment>
            ))}
          </p>
          {open !== null && unmarked.includes(open) && <TermLine index={open} controls={controls} />}
        </>
      )}
    </div>
  );
}

/** A failure in the error colour; a question the producer stopped as a quiet note. */
function ExchangeError({ error }: { error: string }) {
  if (wasStopped({ error })) return <p className="card__stopped">{error}</p>;
  return (
    <div className="card__error selectable" {...DRAG_EXCLUDED}>
      {error}
    </div>
  );
}

function RawExchange({ exchange }: { exchange: Pick<Exchange, 'answer' | 'error'> }) {
  return (
    <>
      {exchange.answer !== null && (
        <div className="card__answer selectable" {...DRAG_EXCLUDED}>
          <p className="card__paragraph card__paragraph--raw">{exchange.answer}</p>
        </div>
      )}
      {exchange.error !== null && <ExchangeError error={exchange.error} />}
    </>
  );
}

interface BoundaryProps {
  exchange: Pick<Exchange, 'answer' | 'error'>;
  children: ReactNode;
}

interface BoundaryState {
  failed: boolean;
  answer: string | null;
  error: string | null;
}

/**
 * One exchange that fails to draw shows its raw text instead of blanking the
 * page; a changed answer or error gets a fresh try.
 */
export class ExchangeBoundary extends Component<BoundaryProps, BoundaryState> {
  override state: BoundaryState = {
    failed: false,
    answer: this.props.exchange.answer,
    error: this.props.exchange.error,
  };

  static getDerivedStateFromError(): Partial<BoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: BoundaryProps, state: BoundaryState): Partial<BoundaryState> | null {
    const { answer, error } = props.exchange;
    if (answer === state.answer && error === state.error) return null;
    return { failed: false, answer, error };
  }

  override componentDidCatch(error: unknown): void {
    console.error('failed to draw an answer', error);
  }

  override render(): ReactNode {
    return this.state.failed ? <RawExchange exchange={this.props.exchange} /> : this.props.children;
  }
}

/** One exchange's answer and error, as the chat card shows them. */
export function AnswerView({ exchange }: { exchange: Exchange }) {
  return (
    <ExchangeBoundary exchange={exchange}>
      {exchange.answer !== null && <AnswerMarkdown answer={exchange.answer} terms={exchange.terms} />}
      {exchange.error !== null && <ExchangeError error={exchange.error} />}
    </ExchangeBoundary>
  );
}
