import { options } from 'preact';

// The screens are written against React's API and rendered by Preact through its compatibility
// layer ("react" and "react-dom" in package.json name preact/compat), which is a fifth of the script
// to parse at launch. Where the two write the DOM differently in a way a student would notice, the
// difference is closed here, once, before the first render.
//
// tabIndex: React writes the tabindex attribute on every element. Preact sets the property on HTML
// elements but a case-kept "tabIndex" attribute on SVG ones, which browsers ignore, so the progress
// chart's surface could not take the keyboard focus. The lower-case attribute works on both.
const previous_vnode = options.vnode;
options.vnode = (vnode) => {
  const props = vnode.props as Record<string, unknown>;
  if (typeof vnode.type === 'string' && props.tabIndex !== undefined) {
    props.tabindex = props.tabIndex;
    delete props.tabIndex;
  }
  previous_vnode?.(vnode);
};
