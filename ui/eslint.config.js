// ESLint for the front end's sources: TypeScript's recommended rules, the rules of hooks and the
// accessibility rules of JSX; no warning is allowed (scripts/lint.sh runs it with
// --max-warnings 0). The linter's packages live in lint/: typescript-eslint reads TypeScript
// through its JavaScript API, which the compiler of this folder (TypeScript 7) no longer has.

import { createRequire } from "node:module";

const require = createRequire(new URL("./lint/package.json", import.meta.url));
const tseslint = require("typescript-eslint");
const reactHooks = require("eslint-plugin-react-hooks");
const jsxA11y = require("eslint-plugin-jsx-a11y");

export default tseslint.config(
  { ignores: ["dist/**", "lint/**", "**/node_modules/**"] },
  ...tseslint.configs.recommended,
  // The rules of hooks; the plugin's React Compiler rules are for code that compiler builds, and
  // this page is not built by it.
  { plugins: { "react-hooks": reactHooks }, rules: { "react-hooks/rules-of-hooks": "error", "react-hooks/exhaustive-deps": "error" } },
  jsxA11y.flatConfigs.recommended,
  {
    rules: {
      // A name that starts with "_" is left out on purpose (a field taken out of a record).
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", destructuredArrayIgnorePattern: "^_" }],
    },
  },
);
