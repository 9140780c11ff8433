import { describe, expect, it } from "vitest";
import { renderToString } from "react-dom/server";
import { App } from "./App";

describe("App", () => {
  it("renders the product name", () => {
    expect(renderToString(<App />)).toContain("Tarnwick Mail");
  });
});
