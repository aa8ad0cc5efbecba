import type { ComponentProps } from 'react';

/** A button drawn as a link: the page's quiet actions. */
export function LinkButton(props: ComponentProps<'button'>) {
  return <button type="button" className="link-button" {...props} />;
}
