// The lexer: turns source bytes into tokens on demand, one ahead of the
// parser, and reports compile errors.
#include "wren/compiler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// One keyword: its spelling, its byte length (compared before the bytes, so a prefix never
// matches) and the token type it produces.
struct KeywordEntry {
  const char* identifier;
  size_t length;
  TokenType tokenType;
};

// readName scans this table in order until the null identifier; a name becomes a keyword only on
// an exact length and byte match, so "classy" stays a name.
static const KeywordEntry keywords[] = {
    {"break", 5, TokenType::Break},     {"continue", 8, TokenType::Continue},
    {"class", 5, TokenType::Class},     {"construct", 9, TokenType::Construct},
    {"else", 4, TokenType::Else},       {"false", 5, TokenType::False},
    {"for", 3, TokenType::For},         {"foreign", 7, TokenType::Foreign},
    {"if", 2, TokenType::If},           {"import", 6, TokenType::Import},
    {"as", 2, TokenType::As},           {"in", 2, TokenType::In},
    {"is", 2, TokenType::Is},           {"null", 4, TokenType::Null},
    {"return", 6, TokenType::Return},   {"static", 6, TokenType::Static},
    {"super", 5, TokenType::Super},     {"this", 4, TokenType::This},
    {"true", 4, TokenType::True},       {"var", 3, TokenType::Var},
    {"while", 5, TokenType::While},     {nullptr, 0, TokenType::Eof},
};

// ---------------------------------------------------------------------------
// Errors

void wrenReportCompileError(Parser* parser, int line, const char* label, const char* format,
                            va_list args) {
  // The error flag is set even when nothing is printed, so the compilation fails whether or not
  // errors are reported; with no callback, with printing off or after abandonment nothing reaches
  // the host.
  parser->hasError = true;
  if (!parser->printErrors || parser->vm->config.errorCallback == nullptr || parser->abandoned)
    return;
  // The label and the message share one buffer; what does not fit is cut.
  char message[WREN_ERROR_MESSAGE_SIZE];
  // snprintf returns the length it would have written; a negative result counts as zero, and when
  // the label alone fills the buffer the message part is left out.
  int length = std::snprintf(message, sizeof message, "%s: ", label);
  if (length < 0)
    length = 0;
  if ((size_t)length < sizeof message)
    std::vsnprintf(message + length, sizeof message - (size_t)length, format, args);
  // A module without a name is reported as "<unknown>".
  ObjString* module = parser->module->name;
  const char* moduleName = module ? module->value : "<unknown>";
  parser->vm->config.errorCallback(parser->vm, WREN_ERROR_COMPILE, moduleName, line, message);
}

// Errors are reported at the line the scanner has reached, which can lie past the token's first
// line for strings and comments that span lines.
void lexError(Parser* parser, const char* format, ...) {
  va_list args;
  va_start(args, format);
  wrenReportCompileError(parser, parser->currentLine, "Error", format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Byte helpers

static bool isName(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static bool isDigit(char c) { return c >= '0' && c <= '9'; }
static char peekChar(Parser* parser) { return *parser->currentChar; }
// Checking the current byte first keeps the lookahead from reading past the terminating NUL of the
// source.
static char peekNextChar(Parser* parser) {
  if (peekChar(parser) == '\0')
    return '\0';
  return parser->currentChar[1];
}
// Only nextChar advances the line count, so code that backs up over a newline must undo the count
// itself, as readHexDigit does.
static char nextChar(Parser* parser) {
  char c = peekChar(parser);
  parser->currentChar++;
  if (c == '\n')
    parser->currentLine++;
  return c;
}
static bool matchChar(Parser* parser, char c) {
  if (peekChar(parser) != c)
    return false;
  nextChar(parser);
  return true;
}

// The token spans from tokenStart to the current position and is written into next, the one-token
// lookahead that nextToken later moves into current.
static void makeToken(Parser* parser, TokenType type) {
  parser->next.type = type;
  parser->next.start = parser->tokenStart;
  parser->next.length = (int)(parser->currentChar - parser->tokenStart);
  parser->next.line = parser->currentLine;
  // A newline token carries the line that it ends.
  if (type == TokenType::Line)
    parser->next.line--;
}

// If the following byte is c it is consumed and the two-character type is used, so "==" gives EqEq
// and a lone "=" gives Eq.
static void twoCharToken(Parser* parser, char c, TokenType two, TokenType one) {
  makeToken(parser, matchChar(parser, c) ? two : one);
}

// Stops before the newline so that the newline still yields its own Line token.
static void skipLineComment(Parser* parser) {
  while (peekChar(parser) != '\n' && peekChar(parser) != '\0')
    nextChar(parser);
}

static void skipBlockComment(Parser* parser) {
  int nesting = 1;
  while (nesting > 0) {
    if (peekChar(parser) == '\0') {
      lexError(parser, "Unterminated block comment.");
      return;
    }
    if (peekChar(parser) == '/' && peekNextChar(parser) == '*') {
      nextChar(parser);
      nextChar(parser);
      nesting++;
      continue;
    }
    if (peekChar(parser) == '*' && peekNextChar(parser) == '/') {
      nextChar(parser);
      nextChar(parser);
      nesting--;
      continue;
    }
    nextChar(parser);
  }
}

// Returns the value 0 to 15, accepting hex letters in either case.
static int readHexDigit(Parser* parser) {
  char c = nextChar(parser);
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  // Not a digit: give the byte back.
  parser->currentChar--;
  if (c == '\n')
    parser->currentLine--;
  return -1;
}

// ---------------------------------------------------------------------------
// Numbers

double stb__clex_parse_number_literal(const char* p, const char** q, int* failed, int allowFloat) {
  const char* s = p;
  double value = 0;
  int base = 10;
  int neg = 0;
  // Leading whitespace and one sign are accepted, though the lexer's own number tokens never begin
  // with them.
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\f' || *p == '\r')
    p++;
  if (*p == '-') {
    neg = 1;
    p++;
  } else if (*p == '+') {
    p++;
  }
  // A "0x" or "0X" prefix switches to base 16 for the integer part, the fraction and the choice of
  // exponent letter.
  if (*p == '0') {
    if (p[1] == 'x' || p[1] == 'X') {
      base = 16;
      p += 2;
    }
  }
  for (;;) {
    if (*p >= '0' && *p <= '9')
      value = value * base + (*p++ - '0');
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      value = value * base + 10 + (*p++ - 'a');
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      value = value * base + 10 + (*p++ - 'A');
    else
      break;
  }
  if (allowFloat) {
    if (*p == '.') {
      double pow, addend = 0;
      ++p;
      // The fraction is read as an integer while pow tracks its place value: for "1.25" addend
      // becomes 25 and pow 100, adding 0.25 to give 1.25.
      for (pow = 1;; pow *= base) {
        if (*p >= '0' && *p <= '9')
          addend = addend * base + (*p++ - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f')
          addend = addend * base + 10 + (*p++ - 'a');
        else if (base == 16 && *p >= 'A' && *p <= 'F')
          addend = addend * base + 10 + (*p++ - 'A');
        else
          break;
      }
      value += addend / pow;
    }
    if (base == 16) {
      if (*p == 'p' || *p == 'P') {
        // handled below with base-2 exponents
      }
    }
    // Hex text takes a 'p' exponent in powers of two, decimal text an 'e' exponent in powers of
    // ten.
    bool hasExponent = base == 16 ? (*p == 'p' || *p == 'P') : (*p == 'e' || *p == 'E');
    if (hasExponent) {
      // The sign is read from the byte after the exponent letter before the pointer moves past it.
      int sign = p[1] == '-';
      unsigned int exponent = 0;
      double power = 1;
      ++p;
      if (*p == '-' || *p == '+')
        ++p;
      while (*p >= '0' && *p <= '9')
        exponent = exponent * 10 + (unsigned)(*p++ - '0');
      // For an exponent of 5 (binary 101) the loop below multiplies power by 10 and then by 10^4,
      // giving 1e5; a minus sign divides the value by that power instead of multiplying.
      double factor = base == 16 ? 2 : 10;
      // Square and multiply in double precision.
      while (exponent) {
        if (exponent & 1)
          power *= factor;
        factor *= factor;
        exponent >>= 1;
      }
      if (sign)
        value /= power;
      else
        value *= power;
    }
    if (q)
      *q = p;
    if (failed)
      *failed = 0;
    if (neg)
      value = -value;
    return value;
  }
  // Without allowFloat only the integer part is used, clamped to the signed 32-bit range, so
  // "3000000000" gives 2147483647.
  if (neg)
    value = -value;
  if (value > 2147483647.0)
    value = 2147483647.0;
  if (value < -2147483648.0)
    value = -2147483648.0;
  if (q)
    *q = p;
  if (failed)
    *failed = 0;
  (void)s;
  return value;
}

// The value is computed from the text already scanned between tokenStart and currentChar.
static void makeNumber(Parser* parser, bool isHex) {
  if (isHex) {
    // The text from the `0` as a signed 64-bit integer in base 16.
    const char* p = parser->tokenStart + 2;
    const char* end = parser->currentChar;
    uint64_t value = 0;
    bool overflow = false;
    for (; p < end; p++) {
      // OR-ing with 0x20 folds an upper-case hex letter to lower case, so one subtraction serves
      // both cases.
      int digit = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
      // A digit is refused when value * 16 + digit would pass INT64_MAX: "0x7FFFFFFFFFFFFFFF" is
      // accepted, while "0x8000000000000000" is reported and yields 0. A bare "0x" yields 0.
      if (value > ((uint64_t)INT64_MAX - (uint64_t)digit) / 16) {
        overflow = true;
        break;
      }
      value = value * 16 + (uint64_t)digit;
    }
    if (overflow) {
      lexError(parser, "Number literal was too large (%d).", (int)sizeof(long int));
      parser->next.value = NUM_VAL(0);
    } else {
      // The integer becomes a double, so values above 2^53 round to the nearest representable
      // number.
      parser->next.value = NUM_VAL((double)(int64_t)value);
    }
  } else {
    // Decimal text is parsed again from tokenStart; the parser stops at the first byte that cannot
    // continue a number, so a trailing suffix letter is ignored.
    parser->next.value =
        NUM_VAL(stb__clex_parse_number_literal(parser->tokenStart, nullptr, nullptr, 1));
  }
  makeToken(parser, TokenType::Number);
}

static void readHexNumber(Parser* parser) {
  nextChar(parser); // the x
  // Hex digits are consumed until readHexDigit hands back a byte that is not one.
  while (readHexDigit(parser) != -1)
    continue;
  makeNumber(parser, true);
}

static void readNumber(Parser* parser) {
  while (isDigit(peekChar(parser)))
    nextChar(parser);
  // A dot is taken as a decimal point only when a digit follows, so "1.abs" stays a method call
  // and "1..3" a range.
  if (peekChar(parser) == '.' && isDigit(peekNextChar(parser))) {
    nextChar(parser);
    while (isDigit(peekChar(parser)))
      nextChar(parser);
  }
  // The exponent takes an optional sign; "1e" or "1e+" reports an error, but the token is still
  // produced.
  if (matchChar(parser, 'e') || matchChar(parser, 'E')) {
    if (!matchChar(parser, '+'))
      matchChar(parser, '-');
    if (!isDigit(peekChar(parser)))
      lexError(parser, "Unterminated scientific notation.");
    while (isDigit(peekChar(parser)))
      nextChar(parser);
  }
  // One trailing F, L or f is consumed as part of the token.
  if (peekChar(parser) == 'F' || peekChar(parser) == 'L' || peekChar(parser) == 'f')
    nextChar(parser);
  makeNumber(parser, false);
}

// ---------------------------------------------------------------------------
// Names

static void readName(Parser* parser, TokenType type, char firstChar) {
  (void)firstChar;
  // The first byte is already consumed; letters, digits and underscores continue the name.
  while (isName(peekChar(parser)) || isDigit(peekChar(parser)))
    nextChar(parser);
  size_t length = (size_t)(parser->currentChar - parser->tokenStart);
  for (int i = 0; keywords[i].identifier != nullptr; i++) {
    if (length == keywords[i].length &&
        std::memcmp(parser->tokenStart, keywords[i].identifier, length) == 0) {
      type = keywords[i].tokenType;
      break;
    }
  }
  // Every name and keyword token carries its text as a new string value, so each one allocates.
  parser->next.value = wrenNewStringLength(parser->vm, parser->tokenStart, length);
  makeToken(parser, type);
}

// ---------------------------------------------------------------------------
// Strings

static void readHexEscape(Parser* parser, int digits, const char* description, ByteBuffer* string,
                          bool isByte) {
  uint32_t value = 0;
  // At most `digits` hex digits are read; a closing quote or the end of the source stops early so
  // that readString still sees it.
  for (int i = 0; i < digits; i++) {
    if (peekChar(parser) == '"' || peekChar(parser) == '\0') {
      lexError(parser, "Incomplete %s escape sequence.", description);
      break;
    }
    int digit = readHexDigit(parser);
    if (digit == -1) {
      lexError(parser, "Invalid %s escape sequence.", description);
      break;
    }
    value = (value * 16) | (uint32_t)digit;
  }
  // A byte escape writes the low eight bits as a raw byte, which need not form valid UTF-8.
  if (isByte) {
    wrenBufferWrite(parser->vm, string, (uint8_t)(value & 0xff));
    return;
  }
  if (value > 0x10ffff)
    return;
  uint8_t bytes[4];
  int n = wrenUtf8Encode((int)value, bytes);
  for (int i = 0; i < n; i++)
    wrenBufferWrite(parser->vm, string, bytes[i]);
}

// The byte a one-character escape stands for, or -1.
static int escapeByte(char c) {
  // The table holds pairs, an escape letter followed by the byte it stands for; it is scanned two
  // bytes at a time by its sizeof, so an embedded NUL does not end it and the terminating NUL
  // never forms a pair.
  static const char kEscapes[] = "\"\"\\\\%%0\0a\ab\be\033f\fn\nr\rt\tv\v";
  for (size_t i = 0; i + 1 < sizeof kEscapes; i += 2)
    if (kEscapes[i] == c)
      return (uint8_t)kEscapes[i + 1];
  return -1;
}

// The buffer's bytes are copied into a new string and the buffer is freed, so each string piece
// owns its text.
static void finishStringToken(Parser* parser, ByteBuffer* string, TokenType type) {
  parser->next.value = wrenNewStringLength(parser->vm, (const char*)string->data, (size_t)string->count);
  wrenBufferClear(parser->vm, string);
  makeToken(parser, type);
}

// Runs after an opening quote, and also from lexToken after the ')' that closes an interpolation,
// reading the rest of the string as a new token.
static void readString(Parser* parser) {
  ByteBuffer string;
  wrenBufferInit(&string);
  TokenType type = TokenType::String;
  for (;;) {
    char c = nextChar(parser);
    if (c == '"')
      break;
    // Carriage returns are dropped, so CRLF line ends inside a string become plain newlines.
    if (c == '\r')
      continue;
    if (c == '\0') {
      lexError(parser, "Unterminated string.");
      parser->currentChar--; // the end of the source is not consumed
      break;
    }
    // A '%' opens an interpolation: the text so far becomes an Interpolation token, and a paren
    // counter starting at 1 is pushed for lexToken to track. "a %(b) c" lexes as Interpolation "a
    // ", Name b, then String " c".
    if (c == '%') {
      if (parser->numParens < WREN_MAX_INTERPOLATION_NESTING) {
        if (peekChar(parser) == '\0') {
          lexError(parser, "Expect '(' after '%%'.");
        } else if (nextChar(parser) != '(') {
          lexError(parser, "Expect '(' after '%%'.");
        }
        parser->parens[parser->numParens++] = 1;
        type = TokenType::Interpolation;
        break;
      }
      // Past the nesting limit the error is reported and the '%' itself is kept as text.
      lexError(parser, "Interpolation may only nest %d levels deep.", WREN_MAX_INTERPOLATION_NESTING);
    }
    // A backslash at the very end of the source ends the string with an error.
    if (c == '\\') {
      if (peekChar(parser) == '\0') {
        lexError(parser, "Unterminated string.");
        break;
      }
      char e = nextChar(parser);
      if (e == 'x') {
        readHexEscape(parser, 2, "byte", &string, true);
      } else if (e == 'u') {
        readHexEscape(parser, 4, "Unicode", &string, false);
      } else if (e == 'U') {
        readHexEscape(parser, 8, "Unicode", &string, false);
      } else {
        int byte = escapeByte(e);
        if (byte == -1)
          lexError(parser, "Invalid escape character '%c'.", e);
        else
          wrenBufferWrite(parser->vm, &string, (uint8_t)byte);
      }
      continue;
    }
    wrenBufferWrite(parser->vm, &string, (uint8_t)c);
  }
  finishStringToken(parser, &string, type);
}

static void readRawString(Parser* parser) {
  ByteBuffer string;
  wrenBufferInit(&string);
  // The two further opening quotes.
  nextChar(parser);
  nextChar(parser);
  for (;;) {
    char c = nextChar(parser);
    // c1 and c2 look one and two bytes ahead, but each stops at a NUL, so the lookahead never
    // reads past the end of the source.
    char c1 = c == '\0' ? '\0' : peekChar(parser);
    char c2 = c1 == '\0' ? '\0' : peekNextChar(parser);
    if (c == '\r')
      continue;
    if (c == '\0' || c1 == '\0' || c2 == '\0') {
      lexError(parser, "Unterminated raw string.");
      if (c == '\0') {
        parser->currentChar--;
      } else {
        // Keep what was read (up to two bytes before the end).
        wrenBufferWrite(parser->vm, &string, (uint8_t)c);
        if (c1 != '\0') {
          wrenBufferWrite(parser->vm, &string, (uint8_t)nextChar(parser));
        }
      }
      break;
    }
    // Three quotes in a row close the string; nextChar already took the first, so two more are
    // consumed.
    if (c == '"' && c1 == '"' && c2 == '"') {
      nextChar(parser);
      nextChar(parser);
      break;
    }
    wrenBufferWrite(parser->vm, &string, (uint8_t)c);
  }

  // Drop a first line holding only blanks and a last line holding only
  // blanks, so the text can start and end on lines of its own.
  int start = 0;
  int end = string.count;
  int firstNewline = -1;
  for (int i = 0; i < string.count; i++) {
    uint8_t b = string.data[i];
    if (b == '\n') {
      firstNewline = i;
      break;
    }
    if (b != ' ' && b != '\t')
      break;
  }
  // Example: the body "\n  hi\n  " has a blank first line ending at index 0 and a blank last line
  // starting after index 5, so the text kept is "  hi".
  if (firstNewline != -1)
    start = firstNewline + 1;
  int lastNewline = -1;
  for (int i = string.count - 1; i >= 0; i--) {
    uint8_t b = string.data[i];
    if (b == '\n') {
      lastNewline = i;
      break;
    }
    if (b != ' ' && b != '\t')
      break;
  }
  if (lastNewline != -1)
    end = lastNewline;
  // When the two trims overlap, as with a body of one "\n" where start is 1 and end is 0, the
  // result is empty.
  if (end < start)
    end = start;
  parser->next.value =
      wrenNewStringLength(parser->vm, (const char*)string.data + start, (size_t)(end - start));
  wrenBufferClear(parser->vm, &string);
  makeToken(parser, TokenType::String);
}

// ---------------------------------------------------------------------------
// Tokens

static void lexToken(Parser* parser) {
  // Whitespace and comments loop back for the next byte; every other case builds a token and
  // returns.
  while (peekChar(parser) != '\0') {
    parser->tokenStart = parser->currentChar;
    char c = nextChar(parser);
    switch (c) {
    case ' ':
    case '\r':
    case '\t':
      while (peekChar(parser) == ' ' || peekChar(parser) == '\r' || peekChar(parser) == '\t')
        nextChar(parser);
      break;
    // Newlines are significant and produce their own token.
    case '\n':
      makeToken(parser, TokenType::Line);
      return;
    case '(':
      // Inside an interpolation each '(' raises the innermost counter, so nested parentheses do
      // not end the expression early.
      if (parser->numParens > 0)
        parser->parens[parser->numParens - 1]++;
      makeToken(parser, TokenType::LeftParen);
      return;
    case ')':
      // The ')' that brings the innermost counter back to zero ends the interpolated expression;
      // it produces no token of its own, and the string continues.
      if (parser->numParens > 0 && --parser->parens[parser->numParens - 1] == 0) {
        parser->numParens--;
        readString(parser);
        return;
      }
      makeToken(parser, TokenType::RightParen);
      return;
    case '[':
      makeToken(parser, TokenType::LeftBracket);
      return;
    case ']':
      makeToken(parser, TokenType::RightBracket);
      return;
    case '{':
      makeToken(parser, TokenType::LeftBrace);
      return;
    case '}':
      makeToken(parser, TokenType::RightBrace);
      return;
    case ':':
      makeToken(parser, TokenType::Colon);
      return;
    case ',':
      makeToken(parser, TokenType::Comma);
      return;
    case '*':
      makeToken(parser, TokenType::Star);
      return;
    case '%':
      makeToken(parser, TokenType::Percent);
      return;
    case '^':
      makeToken(parser, TokenType::Caret);
      return;
    case '+':
      makeToken(parser, TokenType::Plus);
      return;
    case '-':
      makeToken(parser, TokenType::Minus);
      return;
    case '~':
      makeToken(parser, TokenType::Tilde);
      return;
    case '?':
      makeToken(parser, TokenType::Question);
      return;
    case '$':
      makeToken(parser, TokenType::Dollar);
      return;
    case ';':
      // Semicolons are tokens only when the host sets acceptSemicolons; otherwise they are invalid
      // characters.
      if (parser->vm->config.acceptSemicolons) {
        makeToken(parser, TokenType::Semicolon);
        return;
      }
      lexError(parser, "Invalid character '%c'.", c);
      // An invalid character produces an Error token of zero length.
      parser->next.type = TokenType::Error;
      parser->next.length = 0;
      return;
    case '|':
      twoCharToken(parser, '|', TokenType::PipePipe, TokenType::Pipe);
      return;
    case '&':
      twoCharToken(parser, '&', TokenType::AmpAmp, TokenType::Amp);
      return;
    case '=':
      twoCharToken(parser, '=', TokenType::EqEq, TokenType::Eq);
      return;
    case '!':
      twoCharToken(parser, '=', TokenType::BangEq, TokenType::Bang);
      return;
    case '.':
      if (matchChar(parser, '.')) {
        // After "..", a third dot gives DotDotDot; otherwise the two dots give DotDot.
        twoCharToken(parser, '.', TokenType::DotDotDot, TokenType::DotDot);
        return;
      }
      makeToken(parser, TokenType::Dot);
      return;
    case '/':
      if (matchChar(parser, '/')) {
        skipLineComment(parser);
        break;
      }
      if (matchChar(parser, '*')) {
        skipBlockComment(parser);
        break;
      }
      makeToken(parser, TokenType::Slash);
      return;
    case '<':
      if (matchChar(parser, '<'))
        makeToken(parser, TokenType::LtLt);
      else
        twoCharToken(parser, '=', TokenType::LtEq, TokenType::Lt);
      return;
    case '>':
      if (matchChar(parser, '>'))
        makeToken(parser, TokenType::GtGt);
      else
        twoCharToken(parser, '=', TokenType::GtEq, TokenType::Gt);
      return;
    case '#':
      // A "#!/" on the first line is skipped like a line comment; any other '#' is a Hash token.
      if (parser->currentLine == 1 && peekChar(parser) == '!' && peekNextChar(parser) == '/') {
        skipLineComment(parser);
        break;
      }
      makeToken(parser, TokenType::Hash);
      return;
    case '"':
      // Two more quotes after the first start a raw string.
      if (peekChar(parser) == '"' && peekNextChar(parser) == '"') {
        readRawString(parser);
        return;
      }
      readString(parser);
      return;
    case '_':
      // One leading underscore gives a Field token and two give a StaticField token; the rest of
      // the name is read as for any name.
      readName(parser, peekChar(parser) == '_' ? TokenType::StaticField : TokenType::Field, c);
      return;
    case '0':
      // Only a lower-case 'x' starts a hex literal; "0X1" lexes as the number 0 followed by the
      // name X1.
      if (peekChar(parser) == 'x') {
        readHexNumber(parser);
        return;
      }
      readNumber(parser);
      return;
    default:
      if (isName(c)) {
        readName(parser, TokenType::Name, c);
      } else if (isDigit(c)) {
        readNumber(parser);
      } else {
        // Printable ASCII bytes are shown in the message as characters; other bytes are shown in
        // hex.
        if (c >= 32 && c <= 126)
          lexError(parser, "Invalid character '%c'.", c);
        else
          lexError(parser, "Invalid byte 0x%x.", (unsigned)(uint8_t)c);
        parser->next.type = TokenType::Error;
        parser->next.length = 0;
      }
      return;
    }
  }
  // The end of the source.
  parser->tokenStart = parser->currentChar;
  makeToken(parser, TokenType::Eof);
}

// Shifts the window: previous takes current, current takes next, and next is lexed afresh. Once
// Eof has reached next or current no more bytes are read, and an abandoned parse gets Eof at once.
void nextToken(Parser* parser) {
  parser->previous = parser->current;
  parser->current = parser->next;
  if (parser->next.type == TokenType::Eof)
    return;
  if (parser->current.type == TokenType::Eof)
    return;
  if (parser->abandoned) {
    parser->tokenStart = parser->currentChar;
    makeToken(parser, TokenType::Eof);
    return;
  }
  lexToken(parser);
}
