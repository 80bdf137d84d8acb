#pragma once
// The compiler: a single-pass recursive-descent parser that emits bytecode
// straight into the function being built. The lexer (lexer.cpp) feeds it one
// token ahead; there is no syntax tree.
#include "wren/vm.h"

enum class TokenType : int {
  LeftParen,
  RightParen,
  LeftBracket,
  RightBracket,
  LeftBrace,
  RightBrace,
  Colon,
  Dot,
  DotDot,
  DotDotDot,
  Comma,
  Star,
  Slash,
  Percent,
  Hash,
  Plus,
  Minus,
  LtLt,
  GtGt,
  Pipe,
  PipePipe,
  Caret,
  Amp,
  AmpAmp,
  Bang,
  Tilde,
  Question,
  Eq,
  Lt,
  Gt,
  LtEq,
  GtEq,
  EqEq,
  BangEq,
  Break,
  Continue,
  Class,
  Construct,
  Else,
  False,
  For,
  Foreign,
  If,
  Import,
  As,
  In,
  Is,
  Null,
  Return,
  Static,
  Super,
  This,
  True,
  Var,
  While,
  Field,
  StaticField,
  Name,
  Number,
  String,
  Interpolation,
  Line,
  Error,
  Eof,
  Dollar,
  Semicolon,
};

struct Token {
  TokenType type;
  const char* start;
  int length;
  int line;
  Value value;
};

struct Parser {
  WrenVM* vm;
  ObjModule* module;
  const char* source;
  const char* tokenStart;
  const char* currentChar;
  int currentLine;
  Token next;
  Token current;
  Token previous;
  int parens[WREN_MAX_INTERPOLATION_NESTING];
  int numParens;
  bool printErrors;
  bool hasError;
  // Nesting of expressions, statements and functions being compiled; past
  // WREN_MAX_NESTING the compilation is abandoned: one error is reported, the
  // lexer answers end of file and no further error is reported.
  int depth;
  bool abandoned;
};

// Lexer and error reporting (lexer.cpp).
WREN_ALLOCATES void nextToken(Parser* parser);
void lexError(Parser* parser, const char* format, ...);
void wrenReportCompileError(Parser* parser, int line, const char* label, const char* format,
                            va_list args);
double stb__clex_parse_number_literal(const char* text, const char** end, int* failed,
                                      int allowFloat);

// wrenCompile: the function running the module's top-level code, or null
// after any compile error (each is reported through errorCallback when
// printErrors is set).
WREN_ALLOCATES ObjFn* wrenCompile(WrenVM* vm, ObjModule* module, const char* source,
                                  bool isExpression, bool printErrors);

// Operand bytes of the instruction at `ip`.
int getByteCountForArguments(const uint8_t* bytecode, const ValueBuffer* constants, int ip);

// Called when a compiled method is bound to a class: shifts field operands
// past the inherited fields and stores the superclass for super calls.
void wrenBindMethodCode(ObjClass* classObj, ObjFn* fn);
