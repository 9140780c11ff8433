import { describe, expect, it } from "vitest";
import { sanitizeHtml } from "./sanitize";

describe("sanitizeHtml", () => {
  it.each([
    ["", ""],
    ['<p onclick="x()">Hi</p>', "<p>Hi</p>"],
    ['<img src="a.png" onerror="x()">', ""],
    ['<font color="red">x</font>', "x"],
    ["<h5>T</h5>", "T"],
    ["<h4>T</h4>", "<h4>T</h4>"],
    ['<a href=" HTTPS://a ">t</a>', '<a href="HTTPS://a">t</a>'],
    ['<a href="mailto:x@y">t</a>', '<a href="mailto:x@y">t</a>'],
    ['<a href="javascript:alert(1)">t</a>', "<a>t</a>"],
    ['<a href="/relative" title="x">t</a>', "<a>t</a>"],
    ['<div class="tarn-quote extra" id="q">x</div>', '<div class="tarn-quote">x</div>'],
    ['<div class="tarn-quote tarn-signature">x</div>', '<div class="tarn-signature">x</div>'],
    ['<span class="other" style="color:red">x</span>', "<span>x</span>"],
    ["<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"],
    ["<div><style>p{}</style><svg><g><text>s</text></g></svg>ok</div>", "<div>ok</div>"],
    ["<p>x<font face=a><b>y</b></font></p>", "<p>x<b>y</b></p>"],
    ["<table><tr><td colspan=2>a</td></tr></table>", "<table><tbody><tr><td>a</td></tr></tbody></table>"],
    ["<textarea><b>t</b></textarea><select><option>o</option></select>z", "z"],
    // the customised-element name survives attribute removal; only a fresh element drops it
    ['<b is="foo">bar</b>', "<b>bar</b>"],
    ['<a is="x-link" href="https://a">t</a>', '<a href="https://a">t</a>'],
  ])("%j", (input, want) => {
    expect(sanitizeHtml(input)).toBe(want);
  });

  it("leaves the words of the message alone", () => {
    expect(sanitizeHtml("<p>if one = 5 then</p>")).toBe("<p>if one = 5 then</p>");
    expect(sanitizeHtml("if one = 5 then")).toBe("if one = 5 then");
    expect(sanitizeHtml("<p>set href='javascript:x' and src=\"data:y\" in the docs</p>")).toBe(
      "<p>set href='javascript:x' and src=\"data:y\" in the docs</p>",
    );
    expect(sanitizeHtml("<p>3 &lt; 4 &amp;&amp; 5 &gt; 2</p>")).toBe("<p>3 &lt; 4 &amp;&amp; 5 &gt; 2</p>");
  });

  it.each([
    ["a plain comment", "a<!-- note -->b", "ab"],
    ["a comment inside an element", "<p>a<!-- x --></p>", "<p>a</p>"],
    ["a conditional comment with markup", "<!--[if gte mso 9]><img src=x onerror=alert(1)><![endif]-->x", "x"],
    ["a downlevel-revealed conditional", "<![if !mso]><b>x</b><![endif]>", "<b>x</b>"],
    ["a comment inside an unwrapped element", "<center><!-- c -->x</center>", "x"],
  ])("drops %s", (_name, input, want) => {
    expect(sanitizeHtml(input)).toBe(want);
  });
});

describe("sanitizeHtml against hostile markup", () => {
  const payloads: [string, string][] = [
    ["event attribute", '<b onmouseover="alert(1)">x</b>'],
    ["event attribute unquoted", "<div onclick=alert(1)>x</div>"],
    ["event attribute after slash", '<p/onclick="alert(1)">x</p>'],
    ["event attribute on an unknown element", '<details open ontoggle="alert(1)">x</details>'],
    ["javascript in href", '<a href="javascript:alert(1)">x</a>'],
    ["javascript with entities", '<a href="jav&#x61;script&colon;alert(1)">x</a>'],
    ["javascript with decimal entities", '<a href="&#106;&#97;&#118;&#97;script:alert(1)">x</a>'],
    ["javascript with a tab inside", '<a href="java\tscript:alert(1)">x</a>'],
    ["javascript with a newline entity", '<a href="java&#10;script:alert(1)">x</a>'],
    ["javascript with leading blanks and controls", '<a href=" \u0001 javascript:alert(1)">x</a>'],
    ["javascript in upper case", "<a href='JAVASCRIPT:alert(1)'>x</a>"],
    ["vbscript", '<a href="vbscript:msgbox(1)">x</a>'],
    ["data URL in href", '<a href="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==">x</a>'],
    ["data URL unquoted", "<a href=data:text/html,<script>alert(1)</script>>x</a>"],
    ["script", "<script>alert(1)</script>x"],
    ["script split by the pattern pass", "<scr<script></script>ipt>alert(1)</script>x"],
    ["script without end tag", "<script>alert(1)"],
    ["svg with script", "<svg><script>alert(1)</script></svg>x"],
    ["svg onload", "<svg onload=alert(1)>x"],
    ["svg animate href", '<svg><a><animate attributeName="href" values="javascript:alert(1)"/><text>x</text></a></svg>'],
    ["math with link", '<math><mtext><a href="javascript:alert(1)">x</a></mtext></math>'],
    ["math namespace confusion", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>"],
    ["nested forms", '<form><form action="javascript:alert(1)"><input onfocus=alert(1) autofocus></form></form>x'],
    ["form button", '<form><button formaction="javascript:alert(1)">go</button></form>'],
    ["base", '<base href="javascript:alert(1)//"><a href="/x">x</a>'],
    ["meta refresh", '<meta http-equiv="refresh" content="0;url=javascript:alert(1)">x'],
    ["link import", '<link rel="import" href="https://evil/x">x'],
    ["iframe srcdoc", '<iframe srcdoc="<script>alert(1)</script>"></iframe>x'],
    ["object data", '<object data="javascript:alert(1)"></object>x'],
    ["embed", '<embed src="javascript:alert(1)">x'],
    ["img in a link", '<a href="https://a"><img src=x onerror=alert(1)>x</a>'],
    ["style attribute", '<p style="background:url(javascript:alert(1))">x</p>'],
    ["noscript mutation", '<noscript><p title="</noscript><img src=x onerror=alert(1)>">'],
    ["template", "<template><script>alert(1)</script></template>x"],
    // raw-text elements are unwrapped: their markup stays escaped text
    ["xmp raw text", "<xmp><img src=x onerror=alert(1)></xmp>"],
    ["noembed raw text", "<noembed><img src=x onerror=alert(1)></noembed>"],
    ["comment break-out", "<!--><img src=x onerror=alert(1)>-->"],
    ["conditional comment", "<!--[if IE]><script>alert(1)</script><![endif]-->"],
    ["cdata", "<![CDATA[<img src=x onerror=alert(1)>]]>"],
    ["attribute quote break", '<a href="https://a" title=\'"><img src=x onerror=alert(1)>\'>x</a>'],
  ];

  it.each(payloads)("%s", (_name, payload) => {
    const out = sanitizeHtml(payload);
    const doc = new DOMParser().parseFromString(out, "text/html");
    const elements = Array.from(doc.body.querySelectorAll("*"));
    for (const el of elements) {
      expect(["A", "B", "P", "DIV", "TABLE", "TBODY", "TR", "TD"]).toContain(el.nodeName);
      for (const attr of Array.from(el.attributes)) {
        expect(attr.name === "href" && el.nodeName === "A", `${el.nodeName} ${attr.name}`).toBe(true);
        expect(attr.value).toMatch(/^(?:https?|mailto):/i);
      }
    }
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_COMMENT);
    expect(walker.nextNode()).toBeNull();
    expect(out).not.toMatch(/<script|<img|<svg|<math|<form|<base|<meta|<iframe/i);
    // cleaning the cleaned HTML changes nothing
    expect(sanitizeHtml(out)).toBe(out);
  });
});
