import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { compile } from "tailwindcss";

const styles = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../styles");
const require = createRequire(import.meta.url);

async function loadStylesheet(id: string, base: string) {
  const file = id === "tailwindcss" ? require.resolve("tailwindcss/index.css") : path.resolve(base, id);
  return { path: file, base: path.dirname(file), content: await readFile(file, "utf8") };
}

/** The build's compiler; each build adds its class names to those it was given before. */
export async function stylesheetCompiler() {
  const css = await readFile(path.join(styles, "index.css"), "utf8");
  return compile(css, { base: styles, loadStylesheet });
}

/** The stylesheet as the build makes it, for the given class names. */
export async function buildStylesheet(candidates: string[]): Promise<string> {
  return (await stylesheetCompiler()).build(candidates);
}

/**
 * The values the built rules of an element's classes give a property, nested @supports
 * variants included. A class the build does not know has no rule and draws nothing.
 */
export async function drawnValues(element: Element, property: string): Promise<string[]> {
  const classes = [...element.classList];
  const css = await buildStylesheet(classes);
  return classes.flatMap((name) => {
    const head = `.${name.replace(/[^\w-]/g, "\\$&")} {`;
    const start = css.indexOf(head);
    if (start < 0) return [];
    let depth = 0;
    let end = start + head.length - 1;
    do {
      if (css[end] === "{") depth++;
      else if (css[end] === "}") depth--;
      end++;
    } while (depth > 0 && end < css.length);
    const body = css.slice(start + head.length, end - 1);
    return [...body.matchAll(new RegExp(`(?:^|[\\s;{])${property}:\\s*([^;]+);`, "g"))].map((m) => m[1].trim());
  });
}
