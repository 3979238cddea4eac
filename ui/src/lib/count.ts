/**
 * An English count with its noun in the form the number takes: "1 lap", "0 laps", "2 laps".
 * For the pages whose texts read in English in every language.
 */
export function count(n: number, one: string, other = `${one}s`): string {
  return `${n} ${n === 1 ? one : other}`;
}
