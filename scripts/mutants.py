# mutants.py - the mutation runner's generator: reads one C or C++ source and
# lists the small faults scripts/mutate plants in it, in a fixed order. It
# never writes a file and never mutates a comment, a string or character
# literal, a static_assert or a preprocessor line.
import re

# Token kinds.
IDENT, NUMBER, STRING, PUNCT = "ident", "number", "string", "punct"

PUNCTUATORS = sorted("""
>>= <<= ... ->* -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= ::
## # { } [ ] ( ) ; : ? , . + - * / % ^ & | ~ ! = < > @ $ \\
""".split(), key=len, reverse=True)

KEYWORDS = set("""
if else while for do switch case default return break continue goto sizeof
alignof static_assert typedef struct union enum static extern const volatile
inline register auto signed unsigned void char short int long float double
bool new delete throw try catch template typename class namespace using
operator this true false nullptr decltype noexcept
""".split())

# Neighbours of each relational and equality operator: the boundary moved by
# one, and equality flipped.
RELATIONAL = {"<": ["<="], "<=": ["<"], ">": [">="], ">=": [">"],
              "==": ["!="], "!=": ["=="]}

CASTS = {"static_cast", "reinterpret_cast", "const_cast", "dynamic_cast",
         "template"}

INT_RE = re.compile(r"^(0[xX][0-9a-fA-F]+|0[bB][01]+|0[0-7]*|[1-9][0-9]*)([uUlL]*)$")
PPNUM_RE = re.compile(r"\.?[0-9](?:[eEpP][+-]|[0-9a-zA-Z_.'])*")
IDENT_RE = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")

# Where a statement may begin: after these tokens (and after the ')' of an
# if, while or for, and after a label's ':').
STATEMENT_BEFORE = {";", "{", "}", "else"}


class Token:
    __slots__ = ("kind", "text", "start", "end", "line")

    def __init__(self, kind, text, start, end, line):
        self.kind, self.text, self.start, self.end, self.line = kind, text, start, end, line


class Mutant:
    """One planted fault: the bytes [start, end) of the source become text."""
    __slots__ = ("path", "line", "start", "end", "text", "kind", "orig",
                 "repl", "function", "key")

    def describe(self):
        return "%s %s -> %s" % (self.kind, self.orig, self.repl)


def _skip_literal(src, i, quote):
    """Index just past the string or character literal opening at i."""
    j = i + 1
    while j < len(src) and src[j] != quote:
        if src[j] == "\\":
            j += 1
        elif src[j] == "\n":
            break
        j += 1
    return j + 1


def _skip_raw_string(src, i):
    """Index past a raw string literal R"delim( ... )delim" whose quote is at i."""
    open_paren = src.index("(", i)
    delim = src[i + 1:open_paren]
    return src.index(")" + delim + '"', open_paren) + len(delim) + 2


def _at_line_start(src, i):
    j = i - 1
    while j >= 0 and src[j] in " \t":
        j -= 1
    return j < 0 or src[j] == "\n"


def _skip_preprocessor(src, i):
    """Index of the newline ending the directive at i (continuations joined,
    comments inside it skipped)."""
    while i < len(src):
        if src.startswith("/*", i):
            i = src.find("*/", i + 2)
            i = len(src) if i < 0 else i + 2
            continue
        if src.startswith("//", i):
            nl = src.find("\n", i)
            return len(src) if nl < 0 else nl
        if src[i] == "\\" and src.startswith("\n", i + 1):
            i += 2
            continue
        if src[i] == "\n":
            return i
        i += 1
    return i


def tokenize(src):
    """The tokens of src, without white space, comments and preprocessor lines."""
    tokens = []
    i, n = 0, len(src)
    line_starts = [0] + [m.end() for m in re.finditer("\n", src)]

    def line_of(pos):
        lo, hi = 0, len(line_starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if line_starts[mid] <= pos:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1

    while i < n:
        c = src[i]
        if c in " \t\r\n\f\v":
            i += 1
        elif src.startswith("//", i):
            nl = src.find("\n", i)
            i = n if nl < 0 else nl
        elif src.startswith("/*", i):
            e = src.find("*/", i + 2)
            i = n if e < 0 else e + 2
        elif c == "#" and _at_line_start(src, i):
            i = _skip_preprocessor(src, i)
        elif c in "\"'":
            e = _skip_literal(src, i, c)
            tokens.append(Token(STRING, src[i:e], i, e, line_of(i)))
            i = e
        elif c.isdigit() or (c == "." and i + 1 < n and src[i + 1].isdigit()):
            m = PPNUM_RE.match(src, i)
            tokens.append(Token(NUMBER, m.group(0), i, m.end(), line_of(i)))
            i = m.end()
        elif c.isalpha() or c == "_":
            m = IDENT_RE.match(src, i)
            e = m.end()
            word = m.group(0)
            # Encoding prefixes and raw strings: u8"..", L'x', R"(..)".
            if e < n and src[e] in "\"'" and word in ("u8", "u", "U", "L"):
                e = _skip_literal(src, e, src[e])
                tokens.append(Token(STRING, src[i:e], i, e, line_of(i)))
            elif e < n and src[e] == '"' and word in ("R", "u8R", "uR", "UR", "LR"):
                e = _skip_raw_string(src, e)
                tokens.append(Token(STRING, src[i:e], i, e, line_of(i)))
            else:
                tokens.append(Token(IDENT, word, i, e, line_of(i)))
            i = e
        else:
            for p in PUNCTUATORS:
                if src.startswith(p, i):
                    break
            else:
                p = c
            tokens.append(Token(PUNCT, p, i, i + len(p), line_of(i)))
            i += len(p)
    return tokens


def _match_brackets(tokens):
    """Maps the index of each bracket to the index of its partner."""
    pairs, stack = {}, []
    for k, t in enumerate(tokens):
        if t.kind != PUNCT:
            continue
        if t.text in "([{":
            stack.append(k)
        elif t.text in ")]}" and stack:
            o = stack.pop()
            pairs[o], pairs[k] = k, o
    return pairs


def _skipped_tokens(tokens, pairs):
    """Indices inside static_asserts and template or cast angle brackets."""
    skip = set()
    for k, t in enumerate(tokens):
        if t.kind == IDENT and t.text == "static_assert" and k + 1 < len(tokens) \
                and tokens[k + 1].text == "(" and k + 1 in pairs:
            skip.update(range(k, pairs[k + 1] + 1))
        if t.kind == IDENT and t.text in CASTS and k + 1 < len(tokens) \
                and tokens[k + 1].text == "<":
            depth, j = 0, k + 1
            while j < len(tokens):
                if tokens[j].text == "<":
                    depth += 1
                elif tokens[j].text == ">":
                    depth -= 1
                elif tokens[j].text == ">>":
                    depth -= 2
                skip.add(j)
                if depth <= 0:
                    break
                j += 1
    return skip


def _scope_names(tokens, pairs):
    """Name of the function, type or initialised variable around each token
    at file scope; 'file' for what is in none of them."""
    names = ["file"] * len(tokens)
    k = 0
    while k < len(tokens):
        t = tokens[k]
        if t.text == "{" and k in pairs:
            prev = tokens[k - 1] if k > 0 else None
            # extern "C" { and namespace { are not scopes of their own.
            if prev is not None and (prev.kind == STRING or prev.text == "namespace"):
                k = max(k + 1, _name_declaration(tokens, pairs, names, k + 1))
                continue
            name = _name_before_brace(tokens, pairs, k)
            for j in range(k, pairs[k] + 1):
                names[j] = name
            k = pairs[k] + 1
            continue
        if t.text == ";" or k == 0 or tokens[k - 1].text in (";", "}"):
            k = max(k + 1, _name_declaration(tokens, pairs, names, k + (t.text == ";")))
            continue
        k += 1
    return names


def _name_declaration(tokens, pairs, names, k):
    """Names the file-scope declaration that starts at k after its variable
    (static char buf[80] = ...; belongs to buf); returns the index past its
    ';', or of the '{' that opens a scope."""
    j, name = k, None
    while j < len(tokens) and tokens[j].text != ";":
        t = tokens[j]
        if t.text == "{" and (name is None or tokens[j - 1].text != "="):
            return j  # a function, type or linkage block
        if name is None and t.text in ("=", "[") and j > k and tokens[j - 1].kind == IDENT:
            name = tokens[j - 1].text
        if t.text in ("(", "[", "{") and j in pairs:
            j = pairs[j]
        j += 1
    if name is not None:
        for i in range(k, min(j + 1, len(tokens))):
            names[i] = name
    return j + 1


def _name_before_brace(tokens, pairs, k):
    j = k - 1
    while j >= 0 and tokens[j].kind == IDENT and tokens[j].text in ("const", "noexcept", "override"):
        j -= 1
    if j >= 0 and tokens[j].text == ")" and j in pairs:
        o = pairs[j]
        if o > 0 and tokens[o - 1].kind == IDENT:
            return tokens[o - 1].text
    if j >= 0 and tokens[j].text == "=":
        j -= 1
        while j >= 0 and tokens[j].text == "]" and j in pairs:
            j = pairs[j] - 1
    while j >= 0 and tokens[j].kind != IDENT:
        j -= 1
    return tokens[j].text if j >= 0 else "file"


def _int_value(text):
    m = INT_RE.match(text)
    if not m:
        return None
    digits, suffix = m.group(1), m.group(2)
    if digits[:2] in ("0x", "0X"):
        return int(digits, 16), "hex", suffix
    if digits[:2] in ("0b", "0B"):
        return int(digits[2:], 2), "bin", suffix
    if len(digits) > 1 and digits[0] == "0":
        return int(digits, 8), "oct", suffix
    return int(digits), "dec", suffix


def _format_int(value, base, suffix):
    sign, v = ("-", -value) if value < 0 else ("", value)
    if base == "hex":
        body = "0x%x" % v
    elif base == "bin":
        body = "0b" + bin(v)[2:]
    elif base == "oct":
        body = "0%o" % v if v else "0"
    else:
        body = "%d" % v
    return sign + body + suffix


def _is_unary_minus(tokens, k):
    """Whether the '-' at k is a sign rather than a subtraction."""
    if k == 0:
        return True
    p = tokens[k - 1]
    if p.kind in (IDENT, NUMBER, STRING):
        return p.kind == IDENT and p.text in ("return", "case")
    return p.text not in (")", "]", "++", "--")


class _Builder:
    def __init__(self, path, src, tokens, names):
        self.path, self.src, self.tokens, self.names = path, src, tokens, names
        self.out = []

    def add(self, k, start, end, text, kind, orig, repl):
        m = Mutant()
        m.path, m.line, m.start, m.end, m.text = self.path, self.tokens[k].line, start, end, text
        m.kind, m.orig, m.repl, m.function = kind, orig, repl, self.names[k]
        self.out.append(m)


def _relational(b, k, t):
    for r in RELATIONAL.get(t.text, []):
        b.add(k, t.start, t.end, r, "ror", t.text, r)


def _constant(b, k, t):
    parsed = _int_value(t.text)
    if parsed is None:
        return
    value, base, suffix = parsed
    toks = b.tokens
    start = t.start
    if k > 0 and toks[k - 1].text == "-" and _is_unary_minus(toks, k - 1):
        value, start = -value, toks[k - 1].start
    orig = b.src[start:t.end]
    returned = k >= 1 and toks[k - 1 if start == t.start else k - 2].text == "return" \
        and k + 1 < len(toks) and toks[k + 1].text == ";"
    for delta in (1, -1):
        v = value + delta
        if v < 0 and suffix and suffix[0] in "uU":
            continue
        text = _format_int(v, base, suffix)
        # A sign that would merge with a '-' or '+' just before it.
        if v < 0 and start == t.start and start > 0 and b.src[start - 1] in "+-":
            text = "(" + text + ")"
        kind = "ret" if returned and {value, v} == {0, -1} else "const"
        b.add(k, start, t.end, text, kind, orig, text)


def _negate(b, k, t, pairs):
    toks = b.tokens
    if t.text in ("if", "while") and k + 1 < len(toks) and toks[k + 1].text == "(" \
            and k + 1 in pairs:
        o, c = k + 1, pairs[k + 1]
        if c == o + 1:
            return
        lo, hi = toks[o + 1].start, toks[c - 1].end
        b.add(k, lo, hi, "!(" + b.src[lo:hi] + ")", "neg", t.text, "!")
    elif t.text == "for" and k + 1 < len(toks) and toks[k + 1].text == "(" and k + 1 in pairs:
        o, c = k + 1, pairs[k + 1]
        semis = [j for j in range(o + 1, c) if toks[j].text == ";"
                 and _depth_between(toks, pairs, o, j) == 0]
        if len(semis) != 2 or semis[1] == semis[0] + 1:
            return
        lo, hi = toks[semis[0] + 1].start, toks[semis[1] - 1].end
        b.add(k, lo, hi, "!(" + b.src[lo:hi] + ")", "neg", "for", "!")


def _depth_between(toks, pairs, o, j):
    depth = 0
    for i in range(o + 1, j):
        if toks[i].text in ("(", "[", "{"):
            depth += 1
        elif toks[i].text in (")", "]", "}"):
            depth -= 1
    return depth


def _statement_starts_at(toks, pairs, k, depth):
    if depth[k] != 0:
        return False
    if k == 0:
        return True
    p = toks[k - 1]
    if p.text in STATEMENT_BEFORE:
        return True
    if p.text == ")" and k - 1 in pairs:
        o = pairs[k - 1]
        return o > 0 and toks[o - 1].text in ("if", "while", "for")
    if p.text == ":":
        j = k - 2
        while j >= 0 and toks[j].text not in (";", "{", "}", "?"):
            j -= 1
        first = toks[j + 1] if j + 1 < k else None
        return first is not None and (first.text in ("case", "default")
                                      or (j + 2 == k - 1 and first.kind == IDENT))
    return False


def _call_statement(b, k, pairs, depth):
    """A statement that is one call whose result is dropped: f(..); a.f(..);
    (void)f(..); becomes an empty one."""
    toks = b.tokens
    if not _statement_starts_at(toks, pairs, k, depth):
        return
    j = k
    if toks[j].text == "(" and j + 2 < len(toks) and toks[j + 1].text == "void" \
            and toks[j + 2].text == ")":
        j += 3
    if j >= len(toks) or toks[j].kind != IDENT or toks[j].text in KEYWORDS:
        return
    callee = toks[j].text
    j += 1
    while j + 1 < len(toks) and toks[j].text in (".", "->", "::") and toks[j + 1].kind == IDENT:
        callee += toks[j].text + toks[j + 1].text
        j += 2
    if j >= len(toks) or toks[j].text != "(" or j not in pairs:
        return
    c = pairs[j]
    if c + 1 >= len(toks) or toks[c + 1].text != ";":
        return
    b.add(k, toks[k].start, toks[c + 1].end, "(void)0;", "call", callee, "-")


def _paren_depth(toks):
    depth, d = [], 0
    for t in toks:
        if t.text in (")", "]"):
            d -= 1
        depth.append(d)
        if t.text in ("(", "["):
            d += 1
    return depth


def generate(path, src):
    """Every mutant of src, sorted by position, each with a key that names
    its file, function, kind, original and replacement and its occurrence
    among the function's mutants of the same kind (line numbers are not part
    of it, so unrelated edits leave it alone)."""
    toks = tokenize(src)
    pairs = _match_brackets(toks)
    skip = _skipped_tokens(toks, pairs)
    names = _scope_names(toks, pairs)
    depth = _paren_depth(toks)
    b = _Builder(path, src, toks, names)
    for k, t in enumerate(toks):
        if k in skip or names[k] == "file":
            continue
        if t.kind == PUNCT:
            _relational(b, k, t)
            _call_statement(b, k, pairs, depth)
        elif t.kind == NUMBER:
            _constant(b, k, t)
        elif t.kind == IDENT:
            _negate(b, k, t, pairs)
            _call_statement(b, k, pairs, depth)
    seen, unique = set(), []
    for m in sorted(b.out, key=lambda m: (m.start, m.end, m.kind != "ret", m.text)):
        if (m.start, m.end, m.text) in seen:
            continue
        seen.add((m.start, m.end, m.text))
        unique.append(m)
    counts = {}
    for m in unique:
        base = (m.function, m.kind, m.orig, m.repl)
        counts[base] = counts.get(base, 0) + 1
        m.key = "%s %s %s %s %s #%d" % (path, m.function, m.kind, _keytext(m.orig),
                                        _keytext(m.repl), counts[base])
    return unique


def _keytext(s):
    return re.sub(r"\s+", "", s)


def apply(src, m):
    return src[:m.start] + m.text + src[m.end:]
