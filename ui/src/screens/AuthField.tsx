/** One text field of the account forms: what is typed goes straight to the screen's state. */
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
      value={props.value}
      onChange={(event) => props.onChange(event.target.value)}
    />
  );
}
