/*
 * Turns one mail's markup into a complete themed HTML page and supplies, as text, the scripts to
 * be run in it. The markup goes through the sanitizer and is set in a #tx-body element between two
 * style blocks, under a policy that bars the page's own scripts. Scripts and styles meet only in
 * the page: through that id, the tx- classes, and the color-scheme tag, which tells the page
 * script which theme was rendered. The scripts answer by calling window.__tavixPost where it
 * exists, with a clicked link or a height. The height observer has to run before the measuring
 * script if the measured height is to include the shrink-to-fit zoom.
 */
#include "core/text/MailDocument.h"

#include "core/text/MailMarkupSanitizer.h"

namespace tavix::MailDocument {

namespace {

// The text colour needs all six digits after the "#", because thumb() cuts it at fixed positions;
// a colour that only goes into the style sheet, such as "#555", may be short. The page colour is
// also handed to the colour repair script, whose parser takes three or six digits and falls back
// to white for anything else.
const Colours darkColours{"dark", "#17171c", "#f0f0f2", "#6db3ff", "#555", "#b0b0b8"};
// Must stay in step with what the page draws: headStyle paints this page colour, and pageScript
// gives the same value to the colour repair as the background to measure contrast against.
const Colours lightColours{"light", "#ffffff", "#1a1a1a", "#1a73e8", "#ccc", "#444"};

// The scroll thumb: the text's colour (given as "#rrggbb") at an opacity.
QString thumb(const char *text, double opacity)
{
    // Dropping the "#" leaves three pairs of hex digits, so pair n starts at 2n. "#f0f0f2" gives
    // 240, 240 and 242, and with an opacity of 0.24 the result is "rgba(240, 240, 242, 0.24)".
    const QString hex = QLatin1String(text).mid(1);
    const auto channel = [&hex](int at) { return hex.mid(at * 2, 2).toInt(nullptr, 16); };
    // Chained calls are fine here, as the values are plain numbers and cannot bring in a new
    // placeholder for the next call to fill.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(channel(0)).arg(channel(1)).arg(channel(2)).arg(opacity);
}

// The sheet placed ahead of the mail's markup. A sender's rule of equal weight comes later and
// wins, hence the many !important marks and the repeat of some rules in tailStyle. The rule for
// images without a height attribute complements the image script, which leaves exactly those
// images alone. The scroll thumb is 10px wide with a 2.5px transparent border on each side and its
// colour clipped to the padding box, so 5px of it shows; its opacity rises from 0.24 to 0.38 under
// the pointer and 0.5 when pressed.
QString headStyle(const Colours &c)
{
    const QString page = QLatin1String(c.page);
    // Only a percent sign followed by a digit is a placeholder, so "100%;" and "100% !important"
    // survive. All eight values go into a single arg() call, which fills them in one pass; a new
    // rule must not put a digit straight after a percent sign.
    return QStringLiteral(":root { color-scheme: %1; }\n"
                          "html, body, #tx-body { background: %2 !important; font-family: -apple-system, "
                          "system-ui, Cantarell, \"Noto Sans\", Ubuntu, \"Apple Color Emoji\", \"Segoe UI Emoji\", Helvetica, Arial, sans-serif; font-size: 15px; "
                          "color: %3 !important; margin: 0; padding: 0; line-height: 1.5; "
                          "-webkit-text-size-adjust: 100%; }\n"
                          "#tx-body { padding: 16px; box-sizing: border-box; overflow-wrap: break-word; "
                          "word-wrap: break-word; }\n"
                          "img { max-width: 100%; }\n"
                          "img:not([height]) { height: auto; }\n"
                          "img.tx-broken { display: none !important; }\n"
                          "img.tx-dark-logo, .tx-dark-logo { filter: invert(1) hue-rotate(180deg) !important; }\n"
                          "table { max-width: 100% !important; }\n"
                          "a { cursor: pointer; pointer-events: auto !important; }\n"
                          "html, body, #tx-body, #tx-body * { -webkit-user-select: text !important; "
                          "user-select: text !important; }\n"
                          "#tx-body img, #tx-body a { -webkit-user-drag: none !important; }\n"
                          "blockquote, .gmail_quote, .gmail_extra, .yahoo_quoted, .moz-cite-prefix { "
                          "display: block !important; margin: 12px 0 0 12px !important; padding-left: 12px !important; "
                          "border-left: 2px solid %4 !important; color: %5 !important; }\n"
                          // The window's own slim scroll bars: a rounded thumb of the text's colour
                          // floating on no track, without arrow buttons.
                          "::-webkit-scrollbar { width: 10px !important; height: 10px !important; "
                          "background: transparent !important; }\n"
                          "::-webkit-scrollbar-track, ::-webkit-scrollbar-corner { background: transparent !important; }\n"
                          "::-webkit-scrollbar-button { display: none !important; width: 0 !important; height: 0 !important; }\n"
                          "::-webkit-scrollbar-thumb { background-color: %6 !important; border-radius: 5px !important; "
                          "border: 2.5px solid transparent !important; background-clip: padding-box !important; "
                          "min-height: 28px; }\n"
                          "::-webkit-scrollbar-thumb:hover { background-color: %7 !important; }\n"
                          "::-webkit-scrollbar-thumb:active { background-color: %8 !important; }\n")
        .arg(QLatin1String(c.scheme), page, QLatin1String(c.text), QLatin1String(c.quoteBar),
             QLatin1String(c.quoteText), thumb(c.text, 0.24), thumb(c.text, 0.38), thumb(c.text, 0.5));
}

// After the markup, so it outranks the sender's own selection and drag rules of equal weight.
const QString tailStyle = QStringLiteral(
    "#tx-body, #tx-body * { -webkit-user-select: text !important; user-select: text !important; }\n"
    "#tx-body img, #tx-body a { -webkit-user-drag: none !important; }\n"
    "#tx-body .tx-emoji { font-family: \"Apple Color Emoji\", \"Segoe UI Emoji\", sans-serif !important; "
    "font-weight: normal !important; font-style: normal !important; font-variant: normal !important; "
    "-webkit-text-fill-color: currentcolor !important; color: inherit !important; display: inline-block !important; "
    "vertical-align: -0.14em !important; line-height: 1.2 !important; padding: 0 0.08em !important; "
    "margin: 0 !important; filter: none !important; opacity: 1 !important; background: transparent !important; "
    "-webkit-user-select: all !important; user-select: all !important; cursor: text !important; }\n"
    "#tx-body img.tx-emoji { width: 1.25em !important; height: 1.25em !important; max-width: none !important; "
    "padding: 0 !important; vertical-align: -0.25em !important; display: inline !important; }\n"
    "#tx-body .tx-emoji::selection { background: rgba(90, 148, 230, 0.42); "
    "-webkit-text-fill-color: currentcolor !important; color: currentcolor !important; }\n");

// Fixes each image's box from its height and width attributes, so the layout holds whether or not
// the picture has arrived. With width 600 and height 200 in a parent 400 wide, the image is over
// by 200 and becomes 100% wide with automatic height; in a parent 800 wide it is locked at 600 by
// 200 pixels. Without a usable height it is left alone, and without a width only the height is
// locked. The load handler passes no width, so the parent is measured afresh. The check at the end
// catches images that failed before the error listener existed.
const QString imageBoxes = QStringLiteral(R"JS(
  (function () {
    function availableWidth(img) { return img.parentElement ? img.parentElement.clientWidth : 0; }
    function lockImageBox(img, known) {
      var h = parseInt(img.getAttribute('height') || '', 10);
      if (!(h > 0)) return;
      var w = parseInt(img.getAttribute('width') || '', 10);
      var available = known === undefined ? availableWidth(img) : known;
      var s = img.style;
      if (w > 0 && available > 0 && w - available > 1) {
        s.setProperty('max-width', '100%', 'important');
        s.setProperty('width', '100%', 'important');
        s.setProperty('height', 'auto', 'important');
        return;
      }
      s.setProperty('height', h + 'px', 'important');
      s.setProperty('max-height', h + 'px', 'important');
      s.setProperty('width', w > 0 ? w + 'px' : 'auto', 'important');
      s.setProperty('max-width', w > 0 ? w + 'px' : '100%', 'important');
    }
    window.__tavixLockImageBox = function (img) { lockImageBox(img); };
    // Every width is read before any box is written: a read after a write lays the whole page out
    // again, once per image of a long newsletter.
    var images = Array.prototype.slice.call(document.images);
    var widths = images.map(availableWidth);
    images.forEach(function (img, index) {
      lockImageBox(img, widths[index]);
      img.addEventListener('error', function () { img.classList.add('tx-broken'); });
      img.addEventListener('load', function () { lockImageBox(img); img.removeAttribute('data-tx-checked'); });
      if (img.complete && img.naturalWidth === 0 && img.getAttribute('src')) img.classList.add('tx-broken');
    });
  })();
)JS");

// Avoids double gaps. Paragraphs whose style attribute contains exactly "margin:0 0 1em 0" are
// gathered, and if one of them is blank (only white space or no-break spaces, and no image) the
// bottom margin of them all goes to zero, since the blank ones already separate the text. Without
// a blank one the margins stay. The match is on literal text, so the same margin written with
// other spacing is not seen.
const QString paragraphGaps = QStringLiteral(R"JS(
  (function () {
    var root = document.getElementById('tx-body');
    if (!root) return;
    var styled = Array.prototype.filter.call(root.getElementsByTagName('p'), function (p) {
      return (p.getAttribute('style') || '').indexOf('margin:0 0 1em 0') >= 0;
    });
    var blank = styled.some(function (p) {
      return (p.textContent || '').replace(/[\s\u00a0]/g, '') === '' && !p.querySelector('img');
    });
    if (blank) styled.forEach(function (p) { p.style.setProperty('margin-bottom', '0', 'important'); });
  })();
)JS");

const QString bareLinks = QStringLiteral(R"JS(
  (function () {
    var root = document.getElementById('tx-body') || document.body;
    if (!root) return;
    var run = /(?:https?:\/\/|www\.)[^\s<>"']*/gi;
    function linkText(node) {
      var s = node.nodeValue || '', last = 0, fragment = null, m;
      run.lastIndex = 0;
      while ((m = run.exec(s))) {
        fragment = fragment || document.createDocumentFragment();
        fragment.appendChild(document.createTextNode(s.slice(last, m.index)));
        var text = m[0], tail = '';
        while (text.length && '.,;:!?'.indexOf(text.charAt(text.length - 1)) >= 0) {
          tail = text.charAt(text.length - 1) + tail;
          text = text.slice(0, -1);
        }
        if (text.length) {
          var a = document.createElement('a');
          a.textContent = text;
          a.setAttribute('href', /^www\./i.test(text) ? 'https://' + text : text);
          fragment.appendChild(a);
        }
        if (tail) fragment.appendChild(document.createTextNode(tail));
        last = m.index + m[0].length;
      }
      if (!fragment) return;
      fragment.appendChild(document.createTextNode(s.slice(last)));
      node.parentNode.replaceChild(fragment, node);
    }
    function walk(element) {
      Array.prototype.slice.call(element.childNodes).forEach(function (child) {
        if (child.nodeType === 1) {
          var name = child.nodeName.toUpperCase();
          if (name !== 'A' && name !== 'SCRIPT' && name !== 'STYLE' && name !== 'TEXTAREA') walk(child);
        } else if (child.nodeType === 3) {
          linkText(child);
        }
      });
    }
    walk(root);
  })();
)JS");

// Climbs from the clicked node to the nearest link or image-map area whose address is http, https
// or mailto; one with another kind of address, such as a fragment, is passed over and keeps its
// default action if no ancestor matches. Listening in the capture phase puts this ahead of
// handlers on the elements themselves. The default action is cancelled before the host function is
// looked up, so without window.__tavixPost a click on such a link does nothing.
const QString linkClicks = QStringLiteral(R"JS(
  // Every link opens from here, whatever its target: the host makes no window, as a request for one
  // cannot tell a link from a form or a script. A middle click's default would ask for one.
  function openClickedLink(event) {
    var target = event.target;
    if (target && target.nodeType !== 1) target = target.parentElement;
    for (var e = target; e && e.nodeType === 1; e = e.parentElement) {
      var name = e.nodeName.toUpperCase();
      if (name !== 'A' && name !== 'AREA') continue;
      var href = e.getAttribute('href') || e.href || '';
      if (/^(https?|mailto):/i.test(href)) {
        event.preventDefault();
        event.stopPropagation();
        if (window.__tavixPost) window.__tavixPost('tavixOpenLink', href);
        return;
      }
    }
  }
  document.addEventListener('click', openClickedLink, true);
  document.addEventListener('auxclick', function (event) { if (event.button === 1) openClickedLink(event); }, true);
)JS");

// Compares the drawn text colour of elements with the fill behind them: first a fill within eight
// levels that stands out from the page, then the nearest fill, then the page colour. Below a
// contrast of 4.2 the text turns white on a fill of luminance under 0.45, otherwise near black.
// #888888 on white has a contrast of about 3.5 and becomes rgb(26,26,26). Links follow in a second
// pass, whatever their contrast: those without a button fill take the theme's link colour, and
// text on a button takes the ink that suits its fill.
const QString colourRepairBody = QStringLiteral(R"JS(
  (function () {
    var IS_DARK = %1, PAGE_HEX = '%2', LINK_CSS = '%3';
    function parseFunctional(t) {
      if (!t || t === 'transparent') return null;
      var open = t.indexOf('(');
      if (open < 0) return null;
      var parts = t.slice(open + 1).replace(')', '').split(',');
      if (parts.length < 3) return null;
      var c = { r: parseInt(parts[0], 10), g: parseInt(parts[1], 10), b: parseInt(parts[2], 10),
                a: parts.length > 3 ? parseFloat(parts[3]) : 1 };
      return isNaN(c.r) || isNaN(c.g) || isNaN(c.b) || isNaN(c.a) ? null : c;
    }
    function parseHex(v) {
      if (!v) return null;
      v = String(v).replace('#', '').trim();
      if (v.length === 3) v = v[0] + v[0] + v[1] + v[1] + v[2] + v[2];
      if (!/^[0-9a-fA-F]{6}$/.test(v)) return null;
      return { r: parseInt(v.slice(0, 2), 16), g: parseInt(v.slice(2, 4), 16), b: parseInt(v.slice(4, 6), 16), a: 1 };
    }
    var LIGHT = { r: 255, g: 255, b: 255, a: 1 }, DARK = { r: 26, g: 26, b: 26, a: 1 };
    var PAGE = parseHex(PAGE_HEX) || LIGHT;
    var PICTOGRAPHIC = /\p{Extended_Pictographic}/u;
    function channel(c) { c /= 255; return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); }
    function luminance(c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b); }
    function contrast(x, y) {
      var a = luminance(x), b = luminance(y);
      return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    }
    function cssText(c) { return 'rgb(' + c.r + ',' + c.g + ',' + c.b + ')'; }
    // Each element's fill is read once for all the elements inside it; a painted colour can reach a
    // fill through currentcolor, so painting forgets them all.
    var fills = new Map();
    function paint(element, colour) {
      var text = typeof colour === 'string' ? colour : cssText(colour);
      element.style.setProperty('color', text, 'important');
      element.style.setProperty('-webkit-text-fill-color', text, 'important');
      fills.clear();
    }
    function opaqueBackground(element) {
      if (!element || element.nodeType !== 1) return null;
      if (fills.has(element)) return fills.get(element);
      var c = readBackground(element);
      fills.set(element, c);
      return c;
    }
    function readBackground(element) {
      var style = getComputedStyle(element);
      var c = parseFunctional(style.backgroundColor);
      if (c && c.a > 0.35) return c;
      var attribute = element.getAttribute('bgcolor');
      if (attribute) { c = parseHex(attribute) || parseFunctional(attribute); if (c) return c; }
      c = parseHex(element.style.backgroundColor) || parseHex(element.style.background);
      if (c) return c;
      var top = parseFloat(style.borderTopWidth) || 0, left = parseFloat(style.borderLeftWidth) || 0;
      if (top >= 8 || left >= 12) {
        c = parseFunctional(top >= 8 ? style.borderTopColor : style.borderLeftColor);
        if (c && c.a > 0.35) return c;
      }
      return null;
    }
    function backgroundBehind(element) {
      for (var e = element; e && e !== document.documentElement; e = e.parentElement) {
        var c = opaqueBackground(e);
        if (c) return c;
      }
      return PAGE;
    }
    function buttonFill(element) {
      var n = 0;
      for (var e = element; e && e !== document.documentElement && n < 8; e = e.parentElement, n++) {
        var c = opaqueBackground(e);
        if (c && contrast(c, PAGE) >= 1.18) return c;
      }
      return null;
    }
    function fillInside(link) {
      var best = null, bestContrast = 0;
      var list = link.querySelectorAll('span, td, div, center, p, strong, b, font');
      for (var i = 0; i < list.length && i < 24; i++) {
        var c = opaqueBackground(list[i]);
        if (!c) continue;
        var k = contrast(c, PAGE);
        if (k >= 1.18 && k > bestContrast) { best = c; bestContrast = k; }
      }
      return best;
    }
    function inkFor(fill) { return luminance(fill) < 0.45 ? LIGHT : DARK; }

    var root = document.getElementById('tx-body') || document.body;
    if (!root) return;
    var skipped = { SCRIPT: 1, STYLE: 1, IMG: 1, SVG: 1, PATH: 1, BR: 1, HR: 1 };
    var elements = root.getElementsByTagName('*');
    for (var i = 0; i < elements.length; i++) {
      var element = elements[i];
      if (skipped[element.nodeName.toUpperCase()]) continue;
      // The fill is what is drawn: it follows the text colour unless set, and an element that sets
      // only its text colour inherits the fill of an ancestor painted here.
      var style = getComputedStyle(element);
      var colour = parseFunctional(style.webkitTextFillColor) || parseFunctional(style.color);
      if (!colour || colour.a < 0.2) continue;
      var behind = buttonFill(element) || backgroundBehind(element);
      if (contrast(colour, behind) >= 4.2) continue;
      paint(element, inkFor(behind));
    }
    Array.prototype.forEach.call(root.getElementsByTagName('a'), function (link) {
      var own = buttonFill(link), pill = own || fillInside(link);
      if (!pill) { paint(link, LINK_CSS); return; }
      var ink = inkFor(pill);
      if (own) paint(link, ink); else paint(link, LINK_CSS);
      Array.prototype.forEach.call(link.getElementsByTagName('*'), function (inner) {
        var fill = buttonFill(inner);
        if (fill && contrast(fill, pill) <= 1.5) paint(inner, ink);
      });
    });
    if (!IS_DARK) return;

    function attributeSize(img, name) { var v = parseInt(img.getAttribute(name) || '', 10); return v > 0 ? v : 0; }
    function isEmojiImage(img) {
      var cls = (img.getAttribute('class') || '').toLowerCase(), src = (img.getAttribute('src') || '').toLowerCase();
      if (cls.indexOf('emoji') >= 0 || src.indexOf('emoji') >= 0) return true;
      var alt = img.getAttribute('alt') || '';
      return alt.length >= 1 && alt.length <= 24 && PICTOGRAPHIC.test(alt);
    }
    function mostlyLight(img) {
      try {
        var w = Math.max(1, Math.min(img.naturalWidth, 64)), h = Math.max(1, Math.min(img.naturalHeight, 32));
        var canvas = document.createElement('canvas');
        canvas.width = w; canvas.height = h;
        var context = canvas.getContext('2d');
        context.drawImage(img, 0, 0, w, h);
        var data = context.getImageData(0, 0, w, h).data, opaque = 0, lit = 0;
        for (var p = 0; p < data.length; p += 4) {
          if (data[p + 3] < 40) continue;
          opaque++;
          if (0.2126 * data[p] + 0.7152 * data[p + 1] + 0.0722 * data[p + 2] > 170) lit++;
        }
        return opaque >= 12 && lit / opaque > 0.55;
      } catch (e) {
        return false;
      }
    }
    function checkLogo(img) {
      var classes = img.classList;
      if (classes.contains('tx-broken')) return;
      var box = img.getBoundingClientRect();
      var lw = box.width || attributeSize(img, 'width'), lh = box.height || attributeSize(img, 'height');
      if (classes.contains('tx-emoji') || isEmojiImage(img) || (lw > 0 && lh > 0 && lw <= 56 && lh <= 56)) {
        classes.remove('tx-dark-logo');
        return;
      }
      var w = Math.max(box.width, attributeSize(img, 'width'), img.naturalWidth || 0);
      var h = Math.max(box.height, attributeSize(img, 'height'), img.naturalHeight || 0);
      if (w < 4 && h < 4) return;
      if (h >= 160 || (h >= 120 && w >= 300 && w / h < 2.2) || mostlyLight(img)) {
        classes.remove('tx-dark-logo');
        return;
      }
      classes.add('tx-dark-logo');
    }
    function scan() {
      Array.prototype.forEach.call(root.getElementsByTagName('img'), checkLogo);
      Array.prototype.forEach.call(root.querySelectorAll('td, th, div, span, a, table'), function (box) {
        if (box.getElementsByTagName('img').length) return;
        var image = getComputedStyle(box).backgroundImage;
        if (!image || image.indexOf('url(') < 0) return;
        var height = box.getBoundingClientRect().height;
        if (height < 8 || height > 160) return;
        var text = (box.textContent || '').replace(/\s+/g, ' ').trim();
        if (text.length > 12 || PICTOGRAPHIC.test(text)) return;
        box.classList.add('tx-dark-logo');
      });
    }
    scan();
    Array.prototype.forEach.call(root.getElementsByTagName('img'), function (img) {
      img.addEventListener('load', function () { checkLogo(img); });
    });
    [250, 800, 1800].forEach(function (delay) { setTimeout(scan, delay); });
    Array.prototype.forEach.call(root.querySelectorAll('svg, svg *'), function (element) {
      var style = getComputedStyle(element);
      ['fill', 'stroke'].forEach(function (property) {
        var c = parseFunctional(style.getPropertyValue(property));
        if (c && c.a >= 0.2 && luminance(c) < 0.45) element.style.setProperty(property, cssText(LIGHT), 'important');
      });
    });
  })();
)JS");

// Wraps each emoji in a tx-emoji span, so that it is drawn in an emoji font and selected as a
// unit. Joined sequences and flag pairs are one match and get one span; a digit matches only when
// the keycap mark U+20E3 follows, so ordinary numbers stay text. Nodes are collected before any is
// replaced, since replacing them would upset the walker. The pattern is global and remembers its
// position, so lastIndex is reset before each new string. Images count as emoji by a short alt
// text, their class or their source, and lose the logo inversion.
const QString emojiBody = QStringLiteral(R"JS(
  (function () {
    var root = document.getElementById('tx-body') || document.body;
    if (!root) return;
    var CLUSTER = /\p{Extended_Pictographic}[\uFE0F\uFE0E]?(?:\u200D\p{Extended_Pictographic}[\uFE0F\uFE0E]?)*|\p{Regional_Indicator}{2}|[#*0-9]\uFE0F?\u20E3/gu;
    function paintEmoji(element) {
      var s = element.style;
      s.setProperty('-webkit-text-fill-color', 'currentcolor', 'important');
      s.setProperty('font-family', '"Apple Color Emoji", "Segoe UI Emoji", sans-serif', 'important');
      s.setProperty('font-weight', 'normal', 'important');
      s.setProperty('font-style', 'normal', 'important');
      s.setProperty('user-select', 'all', 'important');
      s.setProperty('-webkit-user-select', 'all', 'important');
      s.setProperty('filter', 'none', 'important');
      s.setProperty('opacity', '1', 'important');
    }
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT), nodes = [];
    while (walker.nextNode()) {
      var node = walker.currentNode, parent = node.parentElement;
      if (!parent) continue;
      var name = parent.nodeName.toUpperCase();
      if (name === 'SCRIPT' || name === 'STYLE' || name === 'TEXTAREA' || name === 'NOSCRIPT') continue;
      if (parent.classList.contains('tx-emoji')) continue;
      nodes.push(node);
    }
    nodes.forEach(function (node) {
      var s = node.nodeValue || '', last = 0, fragment = null, m;
      CLUSTER.lastIndex = 0;
      while ((m = CLUSTER.exec(s))) {
        fragment = fragment || document.createDocumentFragment();
        if (m.index > last) fragment.appendChild(document.createTextNode(s.slice(last, m.index)));
        var span = document.createElement('span');
        span.className = 'tx-emoji';
        span.textContent = m[0];
        paintEmoji(span);
        fragment.appendChild(span);
        last = m.index + m[0].length;
      }
      if (!fragment) return;
      if (last < s.length) fragment.appendChild(document.createTextNode(s.slice(last)));
      node.parentNode.replaceChild(fragment, node);
    });
    Array.prototype.forEach.call(root.getElementsByTagName('img'), function (img) {
      var alt = img.getAttribute('alt') || '';
      CLUSTER.lastIndex = 0;
      var byAlt = alt.length > 0 && alt.length <= 24 && CLUSTER.test(alt);
      var cls = (img.getAttribute('class') || '').toLowerCase(), src = (img.getAttribute('src') || '').toLowerCase();
      if (!byAlt && cls.indexOf('emoji') < 0 && src.indexOf('emoji') < 0) return;
      img.classList.add('tx-emoji');
      img.classList.remove('tx-dark-logo');
      paintEmoji(img);
      img.style.setProperty('width', '1.25em', 'important');
      img.style.setProperty('height', '1.25em', 'important');
      img.style.setProperty('max-width', 'none', 'important');
    });
  })();
)JS");

// Installs two shared functions on the window: one fits the page and returns its height, the other
// posts that height. Fitting first resets the zoom to 1, as the old scale would distort the width
// being measured; content 800 wide in a view of 600 then gets 0.75, and narrower content is never
// enlarged. Reports follow image loads and failures and size changes, so the receiver must expect
// repeated and equal heights. A second run only reports again, and does so under the handler name
// of the first run.
const QString heightObserverBody = QStringLiteral(R"JS(
  (function () {
    if (window.__tavixHeightObserverInstalled) {
      if (window.__tavixReport) window.__tavixReport();
      return;
    }
    window.__tavixHeightObserverInstalled = true;
    window.__tavixFit = function () {
      var target = document.getElementById('tx-body') || document.body;
      if (!target) return 0;
      target.style.zoom = 1;
      var de = document.documentElement;
      var available = (de && de.clientWidth) || window.innerWidth || 0;
      var natural = Math.max(target.scrollWidth, target.offsetWidth);
      var scale = available > 0 && natural > 0 && natural > available ? available / natural : 1;
      target.style.zoom = scale;
      // The page's scroll height is never less than the view, so it only counts when the page
      // overflows it: a view still as tall as the document before must not measure as this one.
      var page = de && de.scrollHeight > de.clientHeight ? de.scrollHeight : 0;
      return Math.ceil(Math.max(document.body ? document.body.scrollHeight : 0, page,
                                target.getBoundingClientRect().height));
    };
    window.__tavixReport = function () {
      if (window.__tavixPost) window.__tavixPost('%1', window.__tavixFit());
    };
    Array.prototype.forEach.call(document.images, function (img) {
      if (img.complete) return;
      img.addEventListener('load', window.__tavixReport, { once: true });
      img.addEventListener('error', window.__tavixReport, { once: true });
    });
    if (window.ResizeObserver) new ResizeObserver(function () { window.__tavixReport(); }).observe(document.documentElement);
    window.addEventListener('resize', window.__tavixReport);
    window.__tavixReport();
  })();
)JS");

// Posts one height, under the fixed name tavixHeight, once the pending images have loaded or
// failed; a failure counts as done, so a broken image does not hold it up, but one still loading
// does. When the height observer has been installed its fit function is used and the zoom is
// applied; otherwise the largest plain height of body and root is taken, with no scaling.
const QString measuringBody = QStringLiteral(R"JS(
  (async function () {
    await Promise.all(Array.prototype.map.call(document.images, function (img) {
      return img.complete ? null : new Promise(function (done) {
        img.addEventListener('load', done, { once: true });
        img.addEventListener('error', done, { once: true });
      });
    }));
    var height = window.__tavixFit ? window.__tavixFit()
      : Math.max(document.body ? document.body.scrollHeight : 0, document.documentElement.scrollHeight,
                 document.body ? document.body.offsetHeight : 0, document.documentElement.offsetHeight);
    if (window.__tavixPost) window.__tavixPost('tavixHeight', height);
  })();
)JS");

} // namespace

// The reference is to a constant that lives as long as the program, so callers may keep it.
const Colours &colours(bool isDark)
{
    return isDark ? darkColours : lightColours;
}

// What is not listed falls to default-src 'none'. Inline styles have to be allowed because both of
// the page's style blocks, and style attributes in the markup, are inline. Images and media may
// still come over http and https, so this policy alone does not stop remote content from loading.
// Scripts are barred, which is why the page carries no script element and the scripts are handed
// out separately.
QString contentSecurityPolicy()
{
    // The text is placed inside a double-quoted attribute by renderedHTML, so it may hold single
    // quotes but no double quote.
    return QStringLiteral("default-src 'none'; img-src data: blob: cid: http: https:; style-src 'unsafe-inline'; "
                          "font-src data:; media-src data: http: https:; script-src 'none'; connect-src 'none'; "
                          "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none';");
}

// The order of the parts matters: the policy comes before the styles and the markup, because a
// policy in a meta tag does not govern what precedes it, and tailStyle comes after the markup so
// that it wins over sender rules of equal weight.
QString renderedHTML(QStringView markup, bool isDark)
{
    const Colours &c = colours(isDark);
    // The body is inserted below without further escaping, so this call is the only step between
    // the raw markup and the page.
    const QString body = MailMarkupSanitizer::sanitized(markup, MailMarkupSanitizer::BareAddresses::linked);
    QString document;
    // Extra room for the fixed head and tail around the body, to spare regrowing the string while
    // it is put together; being off costs only a reallocation.
    document.reserve(body.size() + 8192);
    document += QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                               "<meta name=\"color-scheme\" content=\"");
    // Read back by pageScript to choose its dark or light branch, so the value has to remain
    // exactly "dark" for the dark theme.
    document += QLatin1String(c.scheme);
    document += QStringLiteral("\">\n<meta http-equiv=\"Content-Security-Policy\" content=\"");
    document += contentSecurityPolicy();
    document += QStringLiteral("\">\n<style>\n");
    document += headStyle(c);
    // The scripts and both style sheets find the mail's content by this id; the paragraph script
    // does nothing without it, and others fall back to the body.
    document += QStringLiteral("</style>\n</head>\n<body>\n<div id=\"tx-body\">");
    document += body;
    document += QStringLiteral("</div>\n<style>\n");
    document += tailStyle;
    document += QStringLiteral("</style>\n</body>\n</html>\n");
    return document;
}

// Meant for a page made by renderedHTML, as the count below allows for the two style blocks that
// function writes itself.
bool documentHasAuthorStyle(QStringView document)
{
    // A plain text search: "background-color:#fff" matches too, while "color: #fff" with a space
    // does not. The page's own sheets write a space after the colon, and so do not trigger it.
    if (document.contains(u"color:#", Qt::CaseInsensitive) || document.contains(u"msonormal", Qt::CaseInsensitive))
        return true;
    qsizetype count = 0;
    // Each step moves past the six characters of "<style", so a tag is counted once. Two are the
    // page's own, and the third must come from the mail: a message with one style block gives
    // three and returns true.
    for (qsizetype at = 0; (at = document.indexOf(u"<style", at, Qt::CaseInsensitive)) >= 0; at += 6) {
        if (++count >= 3)
            return true;
    }
    return false;
}

// Text and link colours are repaired in both themes; the dark flag adds the inversion of dark
// logos and the lightening of dark SVG shapes. There, images at most 56 pixels each way, those 160
// or taller and those mostly light are left alone, so a dark 200 by 60 logo is inverted. If the
// browser refuses to give out an image's pixels, it counts as not light. Logos are looked at again
// on load and after 250, 800 and 1800 milliseconds, since sizes may settle late.
QString emailColorFixScript(bool isDark, QStringView pageBg, QStringView link)
{
    // The two colours land inside single-quoted script strings, so they must hold no quote or
    // backslash. Filling all three in one call keeps a percent sign in a value from being read as
    // a placeholder.
    return QString(colourRepairBody)
        .arg(isDark ? QStringLiteral("true") : QStringLiteral("false"), pageBg.toString(), link.toString());
}

// Can be run again on the same page: text already inside a tx-emoji element is skipped, so nothing
// is wrapped twice.
QString emojiSelectionScript()
{
    return emojiBody;
}

// One script serves both themes, because it carries the colour repair twice and picks a branch in
// the page from the color-scheme tag; a page without that tag is treated as light.
QString pageScript()
{
    // Built on the first call and then shared; C++ guarantees that a local static is initialised
    // once even when threads call together.
    static const QString script = []() -> QString {
        const Colours &dark = colours(true);
        const Colours &light = colours(false);
        // The pieces depend on this order. Broken images are marked before the logo check, which
        // skips them; bare addresses become links before links are coloured; emoji come after the
        // colour repair, so their spans take the repaired text colour and emoji images lose any
        // inversion just given. The delayed logo scans then see the tx-emoji class and leave those
        // images alone.
        return QStringLiteral("(function () {\n") + imageBoxes + paragraphGaps + bareLinks
               + QStringLiteral("  var scheme = document.querySelector('meta[name=\"color-scheme\"]');\n"
                                "  if (scheme && scheme.getAttribute('content') === 'dark') {\n")
               + emailColorFixScript(true, QString::fromLatin1(dark.page), QString::fromLatin1(dark.link))
               + QStringLiteral("  } else {\n")
               + emailColorFixScript(false, QString::fromLatin1(light.page), QString::fromLatin1(light.link))
               + QStringLiteral("  }\n") + emojiBody + linkClicks + QStringLiteral("})();\n");
    }();
    return script;
}

// The name goes into a single-quoted script string and is the first argument of each post, so it
// must be free of quotes and match what the host listens for.
QString heightObserverScript(QStringView handlerName)
{
    return QString(heightObserverBody).arg(handlerName);
}

// Run it after the height observer script to get the fitted height; the two post under separate
// names unless that script was also given tavixHeight.
QString measuringScript()
{
    return measuringBody;
}

} // namespace tavix::MailDocument
