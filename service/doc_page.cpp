/*
 * Holds one HTML help page as a compile-time constant and hands it out as a view. The page moves
 * from templates to the values an expression can start with, then filters, worked examples and
 * highlight rules. Each section leans on terms the earlier ones define: filter arguments, for
 * instance, are "values as above", so the order matters when text is moved. Nothing is computed or
 * filled in at run time. The rules are prose and are not tied to the code that renders
 * notifications, so a change in that behaviour shows up here only when the text is edited too.
 */
#include "doc_page.h"

namespace zorvi::service {
namespace {

// The raw literal ends only at the delimiter word page between a closing parenthesis and a quote,
// so quotes and backslashes such as \bweb-\d+\b reach the browser as typed. HTML rules still apply
// inside: a less-than sign in an expression is written &lt;, because <! would open a markup
// declaration and swallow the text after it. The example rows depend on the sample payload. It has
// no body and no user.name, so default: user.login gives mina and the last row shows the whole
// payload; adding either key would make those rows false.
constexpr std::string_view kPage = R"page(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Display rules · zorvi-service</title>
<style>
:root{--fg:#1f2937;--bg:#ffffff;--muted:#4b5563;--code:#f3f4f6;--line:#e5e7eb;--link:#2563eb}
@media (prefers-color-scheme: dark){:root{--fg:#e5e7eb;--bg:#111827;--muted:#9ca3af;
--code:#1f2937;--line:#374151;--link:#93c5fd}}
body{font-family:system-ui,sans-serif;line-height:1.5;color:var(--fg);background:var(--bg);
max-width:48rem;margin:2rem auto;padding:0 1rem}
h1,h2,h3{line-height:1.25}h2{margin-top:2.5rem;border-bottom:1px solid var(--line);padding-bottom:.3rem}
code,pre{font-family:ui-monospace,monospace;background:var(--code);border-radius:4px}
code{padding:.1rem .3rem}pre{padding:.6rem .8rem;overflow-x:auto}
table{border-collapse:collapse;width:100%;margin:1rem 0}
th,td{border:1px solid var(--line);padding:.35rem .5rem;text-align:left;vertical-align:top}
p.note,li.note{color:var(--muted)}a{color:var(--link)}
mark{background:#eab3083b;color:inherit;outline:1px solid #eab3086b;border-radius:3px}
</style></head><body><main>
<h1>zorvi-service</h1>
<p>This page explains how Zorvi shows the notifications of a channel. Everything here is set
per channel in Zorvi's channel settings; publishers only choose the JSON they send.</p>

<section id="display-rules">
<h2>Display rules</h2>
<p>A notification's payload is the JSON object published to the channel. Zorvi shows it as a
<strong>title</strong> and a <strong>body</strong>, each rendered from the payload through a
template, and marks words in it through <strong>highlight rules</strong>.</p>

<h3 id="templates">Title and body templates</h3>
<p>A template is ordinary text with expressions in double braces:
<code>{{ path | filter: argument | filter }}</code>. Text outside the braces is copied as it is.</p>
<table>
<tr><th></th><th>Default template</th><th>Fallback</th><th>Longest result</th></tr>
<tr><td>Title</td><td><code>{{title}}</code></td><td>the payload's <code>title</code> when it is
text (trimmed)</td><td>240 characters</td></tr>
<tr><td>Body</td><td><code>{{ body | default: $ | pretty }}</code></td><td>the payload's
<code>body</code> when it is text (as it is)</td><td>2000 characters</td></tr>
</table>
<ul>
<li>The template is trimmed and cut to its first 240 characters. A template that is empty after
that shows the fallback.</li>
<li>An expression is 1 to 240 characters between <code>{{</code> and <code>}}</code> holding no
brace; white space around it is ignored. Text with a single brace pair is copied unchanged.</li>
<li>The rendered text is cut to its longest length and then trimmed.</li>
<li>Rendering never fails: a missing path, an unknown filter or a malformed expression renders
as empty text, and the rest of the template is still rendered. <code>default</code> applies only
to missing or null values.</li>
</ul>

<h3 id="placeholders">Placeholders: what an expression starts with</h3>
<p>An expression is split at <code>|</code>; empty pieces are dropped. The first piece is a
value, each further piece a filter. Separators inside single or double quotes do not count, and
inside quotes a backslash makes the next character ordinary. Values are read in this order:</p>
<table>
<tr><th>Written</th><th>Value</th></tr>
<tr><td><code>"text"</code> or <code>'text'</code></td><td>that text; <code>\n</code>,
<code>\r</code>, <code>\t</code>, <code>\"</code>, <code>\'</code> and <code>\\</code> are
escapes</td></tr>
<tr><td><code>42</code>, <code>-3.5</code></td><td>a number</td></tr>
<tr><td><code>true</code>, <code>false</code> (any case)</td><td>a boolean</td></tr>
<tr><td><code>null</code> (any case)</td><td>null</td></tr>
<tr><td><code>$</code></td><td>the whole payload</td></tr>
<tr><td><code>user.name</code> or <code>$.user.name</code></td><td>a path into the payload,
split at dots: a name steps into an object, a number into a list (<code>items.1</code> is the
second element); anything else is missing</td></tr>
</table>
<p>A value is written out as: text as it is; numbers and booleans written out; objects and lists
as compact JSON; null and missing as empty text. The payload must be an object; anything else
is taken as an empty object.</p>

<h3 id="filters">Filters</h3>
<p>A filter is written <code>name: argument, argument</code>; the name is not case-sensitive and
arguments are values as above. Filters apply left to right, each to the result of the one
before. In the table, <em>v</em> is the incoming value and <em>s</em> its text.</p>
<table>
<tr><th>Filter</th><th>Arguments</th><th>Result</th></tr>
<tr><td><code>trim</code></td><td></td><td><em>s</em> without surrounding white space</td></tr>
<tr><td><code>lower</code>, <code>lowercase</code></td><td></td><td><em>s</em> in lower case</td></tr>
<tr><td><code>upper</code>, <code>uppercase</code></td><td></td><td><em>s</em> in upper case</td></tr>
<tr><td><code>capitalize</code></td><td></td><td><em>s</em> trimmed, first character in upper
case</td></tr>
<tr><td><code>truncate</code></td><td>n</td><td>the first n characters of <em>s</em> (n rounded
down; 0 or less gives empty text)</td></tr>
<tr><td><code>default</code></td><td>x</td><td>x when <em>v</em> is null or missing, otherwise
<em>v</em> unchanged</td></tr>
<tr><td><code>append</code>, <code>concat</code></td><td>x</td><td><em>s</em> followed by
x</td></tr>
<tr><td><code>prepend</code></td><td>x</td><td>x followed by <em>s</em></td></tr>
<tr><td><code>replace</code></td><td>a, b</td><td>every a in <em>s</em> replaced by b (nothing
changes when a is empty)</td></tr>
<tr><td><code>contains</code></td><td>x</td><td>true when <em>s</em> contains x, ignoring
case</td></tr>
<tr><td><code>eq</code> / <code>ne</code></td><td>x</td><td>true when <em>s</em> equals / differs
from x</td></tr>
<tr><td><code>if</code></td><td>a, b</td><td>a when <em>v</em> is true, otherwise b</td></tr>
<tr><td><code>length</code></td><td></td><td>items of a list, characters of a text, keys of an
object, otherwise characters of <em>s</em></td></tr>
<tr><td><code>join</code></td><td>separator</td><td>a list's elements joined by the separator;
otherwise <em>s</em></td></tr>
<tr><td><code>json</code></td><td></td><td><em>v</em> as compact JSON</td></tr>
<tr><td><code>pretty</code></td><td></td><td>objects and lists as JSON indented by two spaces;
null and missing as empty text; anything else as its text</td></tr>
</table>
<p>Any other filter name renders the expression as empty text. For <code>if</code>, a value is
false when it is null, missing, <code>false</code>, the number 0, an empty list, or a text that
(trimmed, in lower case) is empty, <code>0</code>, <code>false</code>, <code>no</code>,
<code>off</code> or <code>null</code>; everything else is true.</p>

<h3 id="template-examples">Examples</h3>
<p>With the payload</p>
<pre>{"title": "Deploy", "status": "ok", "env": "prod", "items": ["web-1", "web-2"],
 "user": {"login": "mina"}, "note": "a|b|c"}</pre>
<table>
<tr><th>Template</th><th>Renders</th></tr>
<tr><td><code>{{ title | upper }} to {{ env }}</code></td><td>DEPLOY to prod</td></tr>
<tr><td><code>{{ status | eq: "ok" | if: "fine", "broken" }}</code></td><td>fine</td></tr>
<tr><td><code>{{ items.1 }}</code></td><td>web-2</td></tr>
<tr><td><code>{{ items | join: ", " }} ({{ items | length }})</code></td><td>web-1, web-2
(2)</td></tr>
<tr><td><code>{{ user.name | default: user.login }}</code></td><td>mina</td></tr>
<tr><td><code>{{ user.name | upper }}</code></td><td>(empty: the path is missing)</td></tr>
<tr><td><code>{{ note | replace: "|", ", " }}</code></td><td>a, b, c</td></tr>
<tr><td><code>{{ title | truncate: 3 | append: "…" }}</code></td><td>Dep…</td></tr>
<tr><td><code>{{ body | default: $ | pretty }}</code></td><td>the whole payload as indented JSON,
because it has no <code>body</code></td></tr>
</table>

<h3 id="highlights">Highlight rules</h3>
<p>A channel has at most 20 highlight rules. Each has a phrase (1 to 80 characters), says whether
the phrase is a regular expression, has a colour (<code>yellow</code>, <code>emerald</code>,
<code>sky</code>, <code>rose</code>, <code>violet</code>, <code>orange</code>) and can be switched
off. Highlights mark text in the channel's history; they do not decide whether a notification
alerts.</p>
<ul>
<li><strong>Plain phrases</strong> match anywhere, ignoring case: <code>error</code> marks
<mark>Error</mark>, <mark>ERROR</mark> and the start of <mark>error</mark>s. Occurrences are
found from left to right and do not overlap each other.</li>
<li><strong>Regular expressions</strong> (JavaScript syntax) are matched ignoring case, every
match in the text. Only the first 2000 characters of a text are searched, at most 500 matches
are marked, and a search that takes longer than 80 ms gives no marks. Empty matches are skipped
(<code>x*</code> marks nothing). A phrase that is not a valid expression gives no marks.</li>
<li>Expressions that could take very long are never run and give no marks: back-references
(<code>\1</code> … <code>\9</code>), look-ahead and look-behind groups (<code>(?=</code>,
<code>(?!</code>, <code>(?&lt;=</code>, <code>(?&lt;!</code>), a repeated group that itself holds
a repeat such as <code>(a+)+</code> or <code>(\d{2})*</code>, and a repeated group that holds an
alternation such as <code>(a|b)+</code>. A <code>?</code> after a group is fine.</li>
<li>When marks overlap, the one that starts first wins; of two starting at the same place, the
longer one wins. With plain phrases <code>abc</code> and <code>bcd</code>, the text
<code>abcd</code> shows <mark>abc</mark>d.</li>
<li>Plain phrases are marked at once; marks from regular expressions appear a moment later.
Links in a text are found first, and each piece (link or not) is highlighted by itself.</li>
<li>A mark is drawn in the rule's colour as a light background with a thin outline; the text
keeps its colour.</li>
</ul>
<table>
<tr><th>Rule</th><th>Text</th><th>Marked</th></tr>
<tr><td><code>deploy</code></td><td>Deploy finished, redeploy at 5</td><td><mark>Deploy</mark>
finished, re<mark>deploy</mark> at 5</td></tr>
<tr><td><code>a+</code> (expression)</td><td>baaad aa</td><td>b<mark>aaa</mark>d
<mark>aa</mark></td></tr>
<tr><td><code>\bweb-\d+\b</code> (expression)</td><td>web-3 and web-12 are up</td><td>
<mark>web-3</mark> and <mark>web-12</mark> are up</td></tr>
<tr><td><code>(a+)+</code> (expression)</td><td>aaaa</td><td>nothing: refused as risky</td></tr>
</table>
</section>
</main></body></html>
)page";

}  // namespace

// The view points at the literal, which has static storage, so it stays valid for the whole run
// and callers have nothing to free. The page has no mutable state, so calls from several threads
// need no lock. The result is only the document: status and content type are set elsewhere. The
// text holds characters beyond ASCII, such as the ellipsis in the truncate example, and its meta
// tag declares UTF-8, so a charset sent with it has to agree. The section ids, such as highlights
// and filters, are link targets; renaming one breaks links that end in that fragment.
std::string_view display_rules_doc_page() {
  // Copies a pointer and a length, not the text. The length was fixed at compile time by counting
  // up to the first null character, so a null byte placed inside the page would cut it short
  // there.
  return kPage;
}

}  // namespace zorvi::service
