import { options } from 'preact';

// The screens are written against React's API and rendered by Preact through its compatibility
// layer ("react" and "react-dom" in package.json name @preact/compat), a fifth of React's size to
// parse at launch. Where the two write the DOM differently in a way a student would notice, the
// difference is closed here, once, before the first render.
const previousVnode = options.vnode;
options.vnode = (vnode) => {
  const props = vnode.props as Record<string, unknown>;
  if (typeof vnode.type === 'string') {
    // React writes the tabindex attribute on every element. Preact sets the property on HTML
    // elements but a case-kept "tabIndex" attribute on SVG ones, which browsers ignore, so the
    // progress chart's surface could not take the keyboard focus. The lower-case attribute works
    // on both.
    if (props.tabIndex !== undefined) {
      props.tabindex = props.tabIndex;
      delete props.tabIndex;
    }
    // A controlled box shows its `checked` until the state says otherwise. React puts the box back
    // after the change handler; Preact leaves it as clicked, so a box whose change is still on its
    // way (or refused) would show the click. Put it back the same way; a state change made by the
    // handler renders afterwards and sets the new value.
    const onChange = props.onChange;
    if (vnode.type === 'input' && typeof props.checked === 'boolean' && typeof onChange === 'function') {
      const checked = props.checked;
      props.onChange = (event: Event) => {
        onChange(event);
        (event.currentTarget as HTMLInputElement).checked = checked;
      };
    }
  }
  previousVnode?.(vnode);
};
