import { describe, expect, it } from 'vitest';
import { CommandError } from '../bridge/errors';
import { errorText, failureTextForm } from './errorText';

describe('how a failure reads', () => {
  it.each([
    { what: 'a text', failure: 'disk full', form: 'disk full', text: 'disk full' },
    { what: 'a failed native command', failure: new CommandError('save_thread', { kind: 'plain', text: 'disk full' }), form: 'disk full', text: 'disk full' },
    {
      what: 'a service error from a native command',
      failure: new CommandError('model_complete', { kind: 'service', code: 'quota', message: 'Monthly limit reached.' }),
      form: 'Monthly limit reached.',
      text: 'Monthly limit reached.',
    },
    { what: "the page's own error", failure: new TypeError('x is null'), form: 'TypeError: x is null', text: 'x is null' },
    { what: 'a service error as sent', failure: { code: 'quota', message: 'Monthly limit reached.' }, form: '{"code":"quota","message":"Monthly limit reached."}', text: 'Monthly limit reached.' },
  ])('$what', ({ failure, form, text }) => {
    expect(failureTextForm(failure)).toBe(form);
    expect(errorText(failure)).toBe(text);
  });
});
