#!/usr/bin/env bash
# The page's reads of the native records are type-checked against what the native side writes:
# the record generators write their modules afresh, and tsc checks small pages against them with
# the page's own narrowing (ui/src/lib/nativeRecord.ts). A read of a key the native record writes
# must pass; a read of a key it does not write, or of a key as another type, must fail, naming it.
#
#   drift.sh <ui folder> <generator:module> ...
set -euo pipefail
ui=$1
shift
tsc=$ui/node_modules/.bin/tsc
[[ -x $tsc ]] || { echo "drift: no TypeScript compiler at $tsc (scripts/ui_packages.sh installs it)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/generated" "$work/src/lib"
for pair in "$@"; do
  "${pair%%:*}" "$work/generated/${pair#*:}"
done
cp "$ui/src/lib/nativeRecord.ts" "$work/src/lib/"

imports='import type * as Bridge from "../generated/bridge";
import type * as Store from "../generated/store";
import type * as App from "../generated/app";
import type { Reading } from "./lib/nativeRecord";'

# name | expected (pass, or the text the error must hold) | the page's code
cases=(
  'telemetry_key|pass|export const f = (t: Reading<Bridge.SimTelemetry, "lapTime">) => t.lapTime;'
  'telemetry_renamed_key|"lapTimeMs"|export const f = (t: Reading<Bridge.SimTelemetry, "lapTimeMs">) => t;'
  'telemetry_key_as_text|not assignable to type '\''string'\''|export const f = (t: Reading<Bridge.SimTelemetry, "gear">): string => t.gear;'
  'nested_record_key|pass|export type S = Reading<Bridge.Standings, "drivers", { drivers: { name: string }[] }>;'
  'nested_record_dropped_key|does not satisfy the constraint '\''Nested|export type S = Reading<Bridge.Standings, "drivers", { drivers: { nickname: string }[] }>;'
  'store_key|pass|export const f = (l: Store.LapRecord): number | null => l.lapTime;'
  'store_dropped_key|lapSeconds|export const f = (l: Store.LapRecord) => l.lapSeconds;'
  'poll_key|pass|export const f = (p: App.PollData): number[] => p.rawData;'
  'poll_dropped_key|rawBytes|export const f = (p: App.PollData) => p.rawBytes;'
  'poll_analysis_may_be_missing|undefined|export const f = (p: App.PollData): App.ByteAnalysis[] => p.analysis;'
  'poll_axis_pair|pass|export const f = (p: App.PollData): number => p.axisOutputs[0]![1];'
  'poll_axis_pair_as_record|percent|export const f = (p: App.PollData) => p.axisOutputs[0]!.percent;'
)

files=()
for c in "${cases[@]}"; do
  IFS='|' read -r name _ code <<<"$c"
  printf '%s\n\n%s\n' "$imports" "$code" >"$work/src/$name.ts"
  files+=("\"src/$name.ts\"")
done
cat >"$work/tsconfig.json" <<JSON
{
  "compilerOptions": {
    "target": "ES2022", "module": "ESNext", "moduleResolution": "bundler", "strict": true,
    "noUncheckedIndexedAccess": false, "noEmit": true, "skipLibCheck": true, "types": [],
    "isolatedModules": true
  },
  "files": [$(IFS=,; echo "${files[*]}")]
}
JSON

set +e
output=$(cd "$work" && "$tsc" -p tsconfig.json --pretty false 2>&1)
set -e

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name expected _ <<<"$c"
  errors=$(grep -F "src/$name.ts(" <<<"$output" || true)
  if [[ $expected == pass ]]; then
    [[ -z $errors ]] && continue
    echo "FAIL $name: the page's read of a key the native record writes was refused:"
  else
    grep -qF -- "$expected" <<<"$errors" && continue
    echo "FAIL $name: the page's read of a key the native record does not write passed the check (expected an error with $expected):"
  fi
  echo "${errors:-  (no error)}"
  failed=1
done
# Anything else tsc said (a module that did not generate, say) is a failure too.
if others=$(grep -v -F "src/" <<<"$output" | grep -F "error" ); then
  echo "FAIL: tsc: $others"
  failed=1
fi
[[ $failed == 0 ]] && echo "drift: ${#cases[@]} cases as expected"
exit $failed
