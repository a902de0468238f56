/**
 * One text field of the account forms: what is typed goes straight to the screen's state. The
 * placeholder is also the field's name for assistive technology, since a placeholder alone stops
 * naming the field as soon as something is typed.
 */
export function AuthField(props: {
  type: 'text' | 'password';
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <input
      type={props.type}
      placeholder={props.placeholder}
      aria-label={props.placeholder}
      value={props.value}
      onChange={(event) => props.onChange(event.target.value)}
    />
  );
}
