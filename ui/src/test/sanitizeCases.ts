// The sanitiser's tables and its checks on hostile markup, shared by the unit
// tests (the test DOM's parser) and the end-to-end run inside the program's
// own engine, whose parser is the one that matters.

/** Input and the exact output. */
export const SANITIZE_EXPECTED: [string, string][] = [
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
  // the words of the message stay as they are
  ["<p>if one = 5 then</p>", "<p>if one = 5 then</p>"],
  ["if one = 5 then", "if one = 5 then"],
  ["<p>set href='javascript:x' and src=\"data:y\" in the docs</p>", "<p>set href='javascript:x' and src=\"data:y\" in the docs</p>"],
  ["<p>3 &lt; 4 &amp;&amp; 5 &gt; 2</p>", "<p>3 &lt; 4 &amp;&amp; 5 &gt; 2</p>"],
  // comments go, conditional ones too: they can carry markup another reader would bring to life
  ["a<!-- note -->b", "ab"],
  ["<p>a<!-- x --></p>", "<p>a</p>"],
  ["<!--[if gte mso 9]><img src=x onerror=alert(1)><![endif]-->x", "x"],
  ["<![if !mso]><b>x</b><![endif]>", "<b>x</b>"],
  ["<center><!-- c -->x</center>", "x"],
];

/** Name and markup of attacks; the output must pass `hostileFaults`. */
export const SANITIZE_HOSTILE: [string, string][] = [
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

const KEPT_ELEMENTS = new Set(["A", "B", "P", "DIV", "TABLE", "TBODY", "TR", "TD"]);
const SAFE_TARGET = /^(?:https?|mailto):/i;
const LIVE_MARKUP = /<script|<img|<svg|<math|<form|<base|<meta|<iframe/i;

/**
 * What is wrong with the sanitiser's output for a hostile input, as readable
 * findings; none when only harmless elements, checked links and no comments
 * remain, and cleaning the output again changes nothing.
 */
export function hostileFaults(out: string, sanitize: (html: string) => string): string[] {
  const faults: string[] = [];
  const doc = new DOMParser().parseFromString(out, "text/html");
  for (const el of Array.from(doc.body.querySelectorAll("*"))) {
    if (!KEPT_ELEMENTS.has(el.nodeName)) faults.push(`element ${el.nodeName}`);
    for (const attr of Array.from(el.attributes)) {
      if (attr.name !== "href" || el.nodeName !== "A") faults.push(`attribute ${el.nodeName} ${attr.name}`);
      if (!SAFE_TARGET.test(attr.value)) faults.push(`value ${el.nodeName} ${attr.name}=${attr.value}`);
    }
  }
  if (doc.createTreeWalker(doc.body, NodeFilter.SHOW_COMMENT).nextNode() !== null) faults.push("a comment");
  if (LIVE_MARKUP.test(out)) faults.push(`live markup in ${out}`);
  const again = sanitize(out);
  if (again !== out) faults.push(`cleaned again: ${again}`);
  return faults;
}
