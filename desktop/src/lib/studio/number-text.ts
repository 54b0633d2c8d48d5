/** How the screens write numbers. */

/**
 * A number as its shortest decimal text that reads back as the same value,
 * never in exponent form: a field filled with it and read back gives the
 * stored value exactly (0.5, 12.345, 0.0000009, 1000000000000000000000).
 */
export function decimal(value: number): string {
  const text = String(value);
  const exp = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(text);
  if (exp === null) return text;
  const [, sign, lead, rest = "", power] = exp;
  const digits = lead! + rest;
  const point = 1 + Number(power);
  if (point <= 0) return sign + "0." + "0".repeat(-point) + digits;
  if (point >= digits.length) return sign + digits + "0".repeat(point - digits.length);
  return sign + digits.slice(0, point) + "." + digits.slice(point);
}

/** A count with the digit grouping of the user's locale. */
export function count(value: number): string {
  return value.toLocaleString();
}
