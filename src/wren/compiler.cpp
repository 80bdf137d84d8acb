// The parser and code emitter: expressions, statements, classes, methods and
// attributes, compiled in one pass into the functions of a module.
#include "wren/compiler.h"

#include "wren/gc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// Operator-precedence levels, lowest first.
enum Precedence : int {
  // parseWithPrecedence keeps consuming infix tokens whose level is at least the requested one.
  // Every request is PREC_LOWEST or higher, so a token at PREC_NONE always ends an expression.
  PREC_NONE = 0,
  PREC_LOWEST = 1,
  PREC_ASSIGNMENT = 2,
  PREC_CONDITIONAL = 3,
  PREC_LOGICAL_OR = 4,
  PREC_LOGICAL_AND = 5,
  PREC_EQUALITY = 6,
  PREC_IS = 7,
  PREC_COMPARISON = 8,
  PREC_BITWISE_OR = 9,
  PREC_BITWISE_XOR = 10,
  PREC_BITWISE_AND = 11,
  PREC_BITWISE_SHIFT = 12,
  PREC_RANGE = 13,
  PREC_TERM = 14,
  PREC_FACTOR = 15,
  PREC_UNARY = 16,
  PREC_CALL = 17,
};

// name points into the source text and is not terminated. depth is the scope depth at declaration;
// slot 0 has -1. isUpvalue is set once a nested function captures the slot, so leaving its scope
// emits CODE_CLOSE_UPVALUE instead of CODE_POP.
struct LocalSlot {
  const char* name;
  int length;
  int depth;
  bool isUpvalue;
};

// If isLocal, index is a local slot of the directly enclosing function; otherwise it is an upvalue
// index of that function. endCompiler writes these pairs after CODE_CLOSURE.
struct UpvalueSlot {
  bool isLocal;
  int index;
};

// start is the offset one byte before the loop's first instruction. exitJump is the operand offset
// of the exit jump. body is where endLoop begins looking for break placeholders. scopeDepth is the
// depth outside the body, which break and continue discard down to.
struct LoopState {
  int start;
  int exitJump;
  int body;
  int scopeDepth;
  LoopState* enclosing;
};

enum class SignatureKind : int { Method, Getter, Setter, Subscript, SubscriptSetter, Initializer };

// name and length point into the source and are not terminated; a subscript signature has length
// 0.
struct Signature {
  const char* name;
  int length;
  SignatureKind kind;
  int arity;
};

// fields interns instance field names, and an index is the field's slot before wrenBindMethodCode
// adds the superclass's fields. methods and staticMethods hold the symbols declared so far, used
// to detect duplicates. inStatic tells whether the method being compiled is static. signature is
// the method being compiled, which a bare super call reuses.
struct ClassInfo {
  ObjString* name;
  ObjMap* classAttributes;
  ObjMap* methodAttributes;
  StringBuffer fields;
  IntBuffer methods;
  IntBuffer staticMethods;
  bool isForeign;
  bool inStatic;
  Signature* signature;
};

// There is one Compiler per function being compiled, linked to the enclosing one by parent.
// numSlots tracks the current stack height so that fn->maxSlots records the peak. constants maps
// each constant value to its index for reuse. attributes collects #attributes until the next class
// or method takes them.
struct Compiler {
  Parser* parser;
  Compiler* parent;
  LocalSlot locals[WREN_MAX_LOCALS];
  int numLocals;
  UpvalueSlot upvalues[WREN_MAX_UPVALUES];
  int scopeDepth;
  int numSlots;
  LoopState* loop;
  ClassInfo* enclosingClass;
  ObjFn* fn;
  ObjMap* constants;
  bool isInitializer;
  int numAttributes;
  ObjMap* attributes;
};

enum class VariableScope : int { Local = 0, Upvalue = 1, Module = 2 };

struct Variable {
  int index;
  VariableScope scope;
};

// The stack effect of each opcode, in the order of opcodes.inc so that a Code indexes it;
// emitInstruction adds it to numSlots.
static const int stackEffects[] = {
#define WREN_OPCODE(name, effect) effect,
#include "wren/opcodes.inc"
#undef WREN_OPCODE
};

// ---------------------------------------------------------------------------
// Errors and the token cursor

static void error(Compiler* compiler, const char* format, ...) {
  Parser* parser = compiler->parser;
  Token* token = &parser->previous;
  // The lexer has already reported an invalid byte.
  if (token->type == TokenType::Error)
    return;
  // The label must fit the fixed text, a name cut to WREN_MAX_VARIABLE_NAME characters, "...'" and
  // the terminator: 10 + 64 + 4 + 1.
  char label[10 + WREN_MAX_VARIABLE_NAME + 4 + 1];
  if (token->type == TokenType::Line)
    std::snprintf(label, sizeof label, "Error at newline");
  else if (token->type == TokenType::Eof)
    std::snprintf(label, sizeof label, "Error at end of file");
  else if (token->length <= WREN_MAX_VARIABLE_NAME)
    std::snprintf(label, sizeof label, "Error at '%.*s'", token->length, token->start);
  else
    std::snprintf(label, sizeof label, "Error at '%.*s...'", WREN_MAX_VARIABLE_NAME, token->start);
  va_list args;
  va_start(args, format);
  // Errors are reported at the line of the previous token, the one just consumed.
  wrenReportCompileError(parser, token->line, label, format, args);
  va_end(args);
}

// current is the lookahead that has not been consumed; previous is the token just consumed, and
// next is one further ahead.
static TokenType peekType(Compiler* compiler) { return compiler->parser->current.type; }

static bool matchToken(Compiler* compiler, TokenType expected) {
  if (peekType(compiler) != expected)
    return false;
  nextToken(compiler->parser);
  return true;
}

// Always consumes one token. On a mismatch it reports, and if the expected token comes right
// after, consumes that too so parsing resumes past it.
static void expectToken(Compiler* compiler, TokenType expected, const char* message) {
  nextToken(compiler->parser);
  if (compiler->parser->previous.type != expected) {
    error(compiler, message);
    // Drop one stray token to limit follow-on errors.
    if (compiler->parser->current.type == expected)
      nextToken(compiler->parser);
  }
}

// Answers whether at least one newline was present, and swallows the whole run of newlines.
static bool matchNewlines(Compiler* compiler) {
  if (!matchToken(compiler, TokenType::Line))
    return false;
  while (matchToken(compiler, TokenType::Line))
    continue;
  return true;
}

static void skipNewlines(Compiler* compiler) { matchNewlines(compiler); }

static void consumeLine(Compiler* compiler, const char* message) {
  expectToken(compiler, TokenType::Line, message);
  skipNewlines(compiler);
}

// Uses the second lookahead so that a call chain may go on at a line starting with '.'; any other
// newline is kept as the end of a statement.
static void skipNewlineBeforeDot(Compiler* compiler) {
  if (peekType(compiler) == TokenType::Line && compiler->parser->next.type == TokenType::Dot)
    nextToken(compiler->parser);
}

static void skipSemicolon(Compiler* compiler) {
  if (peekType(compiler) == TokenType::Semicolon)
    nextToken(compiler->parser);
}

// Nesting guard: false (after one error) when the limit is passed. The
// parse then unwinds quickly: the lexer answers end of file from here on.
static bool enterNesting(Compiler* compiler) {
  Parser* parser = compiler->parser;
  // Callers must call leaveNesting even when this answers false, because depth has already been
  // incremented.
  if (++parser->depth <= WREN_MAX_NESTING)
    return true;
  if (!parser->abandoned) {
    error(compiler, "Code is nested too deeply (more than %d levels).", WREN_MAX_NESTING);
    parser->abandoned = true;
    parser->current.type = TokenType::Eof;
    parser->next.type = TokenType::Eof;
  }
  return false;
}

static void leaveNesting(Compiler* compiler) { compiler->parser->depth--; }

// ---------------------------------------------------------------------------
// Emitting

static int emitByte(Compiler* compiler, int byte) {
  // Writes the byte together with the previous token's line, so that sourceLines has one entry per
  // code byte; answers the byte's offset.
  WrenVM* vm = compiler->parser->vm;
  wrenBufferWrite(vm, &compiler->fn->code, (uint8_t)byte);
  wrenBufferWrite(vm, &compiler->fn->debug->sourceLines, compiler->parser->previous.line);
  return compiler->fn->code.count - 1;
}

static void emitInstruction(Compiler* compiler, Code instruction) {
  emitByte(compiler, instruction);
  compiler->numSlots += stackEffects[instruction];
  if (compiler->numSlots > compiler->fn->maxSlots)
    compiler->fn->maxSlots = compiler->numSlots;
}

// Big-endian: 300 is written as 0x01 then 0x2C.
static void emitShort(Compiler* compiler, int arg) {
  emitByte(compiler, (arg >> 8) & 0xff);
  emitByte(compiler, arg & 0xff);
}

static int emitInstructionByte(Compiler* compiler, Code instruction, int arg) {
  emitInstruction(compiler, instruction);
  return emitByte(compiler, arg);
}

static void emitInstructionShort(Compiler* compiler, Code instruction, int arg) {
  emitInstruction(compiler, instruction);
  emitShort(compiler, arg);
}

// The two placeholder bytes are overwritten by patchForwardJump; the answer is the offset of the
// first of them.
static int emitForwardJump(Compiler* compiler, Code instruction) {
  emitInstruction(compiler, instruction);
  emitByte(compiler, 0xff);
  return emitByte(compiler, 0xff) - 1;
}

static void patchForwardJump(Compiler* compiler, int offset) {
  // The distance runs from just after the operand to the current end. With the operand at 10 and
  // 20 bytes of code, jump = 20 - 10 - 2 = 8.
  int jump = compiler->fn->code.count - offset - 2;
  if (jump > WREN_MAX_JUMP - 1)
    error(compiler, "Too much code to jump over.");
  compiler->fn->code.data[offset] = (uint8_t)((jump >> 8) & 0xff);
  compiler->fn->code.data[offset + 1] = (uint8_t)(jump & 0xff);
}

static void emitLoop(Compiler* compiler, int start) {
  // The VM jumps back after reading this two-byte operand, so adding 2 lands at start + 1, the
  // loop's first byte.
  int offset = compiler->fn->code.count - start + 2;
  if (offset > WREN_MAX_JUMP - 1)
    error(compiler, "Loop body is too large to jump back over.");
  emitInstructionShort(compiler, CODE_LOOP, offset);
}

// Once an error has been reported, answers -1 and adds nothing. Equal values share one slot
// through compiler->constants, which stores each index as a Num.
WREN_ALLOCATES static int addConstant(Compiler* compiler, Value constant) {
  Parser* parser = compiler->parser;
  WrenVM* vm = parser->vm;
  if (parser->hasError)
    return -1;
  if (compiler->constants != nullptr) {
    Value existing = wrenMapLookup(compiler->constants, constant);
    if (IS_NUM(existing))
      return (int)AS_NUM(existing);
  }
  // The value is rooted while the buffer grows, since the write may allocate and collect.
  if (compiler->fn->constants.count < WREN_MAX_CONSTANTS) {
    if (IS_OBJ(constant))
      wrenPushTempRoot(vm, AS_OBJ(constant));
    wrenBufferWrite(vm, &compiler->fn->constants, constant);
    if (IS_OBJ(constant))
      wrenPopTempRoot(vm);
    // The lookup map is created lazily, on the first constant.
    if (compiler->constants == nullptr)
      compiler->constants = wrenNewEmptyMap(vm);
    wrenMapInsert(vm, compiler->constants, constant,
                  NUM_VAL((double)(compiler->fn->constants.count - 1)));
  } else {
    // On overflow it reports and answers the index of the last existing constant.
    error(compiler, "A function may only contain %d unique constants.", WREN_MAX_CONSTANTS);
  }
  return compiler->fn->constants.count - 1;
}

static void emitConstantLoad(Compiler* compiler, Value value) {
  int constant = addConstant(compiler, value);
  emitInstructionShort(compiler, CODE_CONSTANT, constant);
}

// name is a full signature such as "new()", and numArgs selects CODE_CALL_n.
static void callMethod(Compiler* compiler, int numArgs, const char* name, int length) {
  WrenVM* vm = compiler->parser->vm;
  int symbol = wrenSymbolTableIntern(vm, &vm->methodNames, name, (size_t)length);
  emitInstructionShort(compiler, (Code)(CODE_CALL_0 + numArgs), symbol);
}

// ---------------------------------------------------------------------------
// Compilers

static void initCompiler(Compiler* compiler, Parser* parser, Compiler* parent, bool isMethod) {
  // Pointers are cleared before the allocating calls below, because becoming vm->compiler makes
  // this compiler visible to wrenMarkCompiler during any collection.
  compiler->parser = parser;
  compiler->parent = parent;
  compiler->loop = nullptr;
  compiler->enclosingClass = nullptr;
  compiler->isInitializer = false;
  compiler->fn = nullptr;
  compiler->constants = nullptr;
  compiler->attributes = nullptr;
  parser->vm->compiler = compiler;

  // Slot 0 is always reserved: it is the receiver "this" in methods and an unnamed slot in other
  // functions.
  compiler->numLocals = 1;
  compiler->numSlots = compiler->numLocals;
  if (isMethod) {
    compiler->locals[0].name = "this";
    compiler->locals[0].length = 4;
  } else {
    compiler->locals[0].name = nullptr;
    compiler->locals[0].length = 0;
  }
  compiler->locals[0].depth = -1;
  compiler->locals[0].isUpvalue = false;
  // Only the top-level compiler starts at -1, so only module-level declarations become module
  // variables.
  compiler->scopeDepth = parent == nullptr ? -1 : 0;
  compiler->numAttributes = 0;
  compiler->attributes = wrenNewEmptyMap(parser->vm);
  compiler->fn = wrenNewFunction(parser->vm, parser->module, compiler->numLocals);
}

// After an error the function is dropped and null is answered, but vm->compiler is still restored
// to the parent.
WREN_ALLOCATES static ObjFn* endCompiler(Compiler* compiler, const char* debugName, int debugNameLength) {
  Parser* parser = compiler->parser;
  if (parser->hasError) {
    parser->vm->compiler = compiler->parent;
    return nullptr;
  }
  emitInstruction(compiler, CODE_END);
  wrenFunctionBindName(parser->vm, compiler->fn, debugName, debugNameLength);
  if (compiler->parent != nullptr) {
    // The finished function becomes a constant of the parent and is loaded by CODE_CLOSURE,
    // followed by one (isLocal, index) byte pair per upvalue.
    int constant = addConstant(compiler->parent, OBJ_VAL(compiler->fn));
    emitInstructionShort(compiler->parent, CODE_CLOSURE, constant);
    for (int i = 0; i < compiler->fn->numUpvalues; i++) {
      emitByte(compiler->parent, compiler->upvalues[i].isLocal ? 1 : 0);
      emitByte(compiler->parent, compiler->upvalues[i].index);
    }
  }
  parser->vm->compiler = compiler->parent;
  return compiler->fn;
}

// Grays the three token values and then, walking up the parent chain, each compiler's function,
// constant map, attributes and enclosing class data.
void wrenMarkCompiler(WrenVM* vm, Compiler* compiler) {
  Parser* parser = compiler->parser;
  wrenGrayValue(vm, parser->current.value);
  wrenGrayValue(vm, parser->previous.value);
  wrenGrayValue(vm, parser->next.value);
  for (; compiler != nullptr; compiler = compiler->parent) {
    wrenGrayObj(vm, compiler->fn ? &compiler->fn->obj : nullptr);
    wrenGrayObj(vm, compiler->constants ? &compiler->constants->obj : nullptr);
    wrenGrayObj(vm, compiler->attributes ? &compiler->attributes->obj : nullptr);
    ClassInfo* classInfo = compiler->enclosingClass;
    if (classInfo != nullptr) {
      for (int i = 0; i < classInfo->fields.count; i++)
        wrenGrayObj(vm, &classInfo->fields.data[i]->obj);
      vm->bytesAllocated += (uint64_t)classInfo->fields.capacity * sizeof(ObjString*);
      wrenGrayObj(vm, classInfo->methodAttributes ? &classInfo->methodAttributes->obj : nullptr);
      wrenGrayObj(vm, classInfo->classAttributes ? &classInfo->classAttributes->obj : nullptr);
    }
  }
}

// ---------------------------------------------------------------------------
// Variables

static int addLocalSlot(Compiler* compiler, const char* name, int length) {
  // Does no bounds check; callers test WREN_MAX_LOCALS first.
  LocalSlot* local = &compiler->locals[compiler->numLocals];
  local->name = name;
  local->length = length;
  local->depth = compiler->scopeDepth;
  local->isUpvalue = false;
  return compiler->numLocals++;
}

// A null token means the previous token. Answers a local slot or a module symbol. The negative
// symbols from wrenDefineVariable are handled below as errors.
WREN_ALLOCATES static int declareVariable(Compiler* compiler, const Token* token) {
  Parser* parser = compiler->parser;
  if (token == nullptr)
    token = &parser->previous;
  if (token->length > WREN_MAX_VARIABLE_NAME)
    error(compiler, "Variable name cannot be longer than %d characters.", WREN_MAX_VARIABLE_NAME);

  if (compiler->scopeDepth == -1) {
    int line = -1;
    int symbol = wrenDefineVariable(parser->vm, parser->module, token->start, (size_t)token->length,
                                    NULL_VAL, &line);
    if (symbol == -1)
      error(compiler, "Module variable is already defined.");
    else if (symbol == -2)
      error(compiler, "Too many module variables defined.");
    else if (symbol == -3)
      error(compiler, "Variable '%.*s' referenced before this definition (first use at line %d).",
            token->length, token->start, line);
    return symbol;
  }

  // Locals are ordered by depth, so scanning stops at the first outer one. Only the innermost
  // scope is checked, which lets a name shadow an outer local.
  for (int i = compiler->numLocals - 1; i >= 0; i--) {
    LocalSlot* local = &compiler->locals[i];
    if (local->depth < compiler->scopeDepth)
      break;
    if (local->length == token->length && std::memcmp(local->name, token->start, (size_t)token->length) == 0) {
      error(compiler, "Variable is already declared in this scope.");
      return i;
    }
  }
  if (compiler->numLocals == WREN_MAX_LOCALS) {
    error(compiler, "Cannot declare more than %d variables in one scope.", WREN_MAX_LOCALS);
    return -1;
  }
  return addLocalSlot(compiler, token->start, token->length);
}

// A local needs no code, because the value already on the stack becomes its slot. A module
// variable is stored from the stack and then popped.
static void storeDeclaredVariable(Compiler* compiler, int symbol) {
  if (compiler->scopeDepth >= 0)
    return;
  emitInstructionShort(compiler, CODE_STORE_MODULE_VAR, symbol);
  emitInstruction(compiler, CODE_POP);
}

static void openScope(Compiler* compiler) { compiler->scopeDepth++; }

// Emits the discards of every local at `depth` or deeper (without changing
// the compiler's view of its locals); answers how many there were.
static int emitLocalDiscards(Compiler* compiler, int depth) {
  int local = compiler->numLocals - 1;
  while (local >= 0 && compiler->locals[local].depth >= depth) {
    // Captured locals are closed, not popped, so that closures keep their value.
    emitByte(compiler, compiler->locals[local].isUpvalue ? CODE_CLOSE_UPVALUE : CODE_POP);
    local--;
  }
  return compiler->numLocals - local - 1;
}

// The stack height drops with the locals that leave scope.
static void closeScope(Compiler* compiler) {
  int popped = emitLocalDiscards(compiler, compiler->scopeDepth);
  compiler->numLocals -= popped;
  compiler->numSlots -= popped;
  compiler->scopeDepth--;
}

static int findLocal(Compiler* compiler, const char* name, int length) {
  // Searches from the innermost slot outward, so the most recent shadowing declaration wins.
  for (int i = compiler->numLocals - 1; i >= 0; i--) {
    const LocalSlot* local = &compiler->locals[i];
    if (local->length == length && (length == 0 || std::memcmp(name, local->name, (size_t)length) == 0))
      return i;
  }
  return -1;
}

// Reuses an existing entry for the same capture. On overflow it reports and answers 0.
static int addUpvalueRef(Compiler* compiler, bool isLocal, int index) {
  for (int i = 0; i < compiler->fn->numUpvalues; i++) {
    const UpvalueSlot* upvalue = &compiler->upvalues[i];
    if (upvalue->index == index && upvalue->isLocal == isLocal)
      return i;
  }
  if (compiler->fn->numUpvalues == WREN_MAX_UPVALUES) {
    error(compiler, "A function cannot capture more than %d variables.", WREN_MAX_UPVALUES);
    return 0;
  }
  compiler->upvalues[compiler->fn->numUpvalues].isLocal = isLocal;
  compiler->upvalues[compiler->fn->numUpvalues].index = index;
  return compiler->fn->numUpvalues++;
}

static int findUpvalue(Compiler* compiler, const char* name, int length) {
  if (compiler->parent == nullptr)
    return -1;
  // Methods do not close over the scope around their class, except for
  // static fields, which are hidden locals of the class body.
  if (name[0] != '_' && compiler->parent->enclosingClass != nullptr)
    return -1;
  int local = findLocal(compiler->parent, name, length);
  if (local != -1) {
    // Marking the slot makes closeScope emit CODE_CLOSE_UPVALUE for it.
    compiler->parent->locals[local].isUpvalue = true;
    return addUpvalueRef(compiler, true, local);
  }
  // The variable lives further out, so each intermediate function gets its own upvalue that refers
  // to its parent's upvalue (isLocal false).
  int upvalue = findUpvalue(compiler->parent, name, length);
  if (upvalue != -1)
    return addUpvalueRef(compiler, false, upvalue);
  return -1;
}

// Locals are tried before upvalues; an index of -1 means neither matched.
static Variable resolveNonmoduleName(Compiler* compiler, const char* name, int length) {
  Variable variable;
  variable.scope = VariableScope::Local;
  variable.index = findLocal(compiler, name, length);
  if (variable.index != -1)
    return variable;
  variable.scope = VariableScope::Upvalue;
  variable.index = findUpvalue(compiler, name, length);
  return variable;
}

// Module variables come last, and the index may still be -1.
static Variable resolveName(Compiler* compiler, const char* name, int length) {
  Variable variable = resolveNonmoduleName(compiler, name, length);
  if (variable.index != -1)
    return variable;
  variable.scope = VariableScope::Module;
  variable.index = wrenSymbolTableLookup(&compiler->parser->module->variableNames, name, (size_t)length);
  return variable;
}

static void loadLocalSlot(Compiler* compiler, int slot) {
  // Slots 0 to 8 have one-byte opcodes without an operand.
  if (slot <= 8) {
    emitInstruction(compiler, (Code)(CODE_LOAD_LOCAL_0 + slot));
    return;
  }
  emitInstructionByte(compiler, CODE_LOAD_LOCAL, slot);
}

static void loadVariable(Compiler* compiler, Variable variable) {
  switch (variable.scope) {
  case VariableScope::Local:
    loadLocalSlot(compiler, variable.index);
    break;
  case VariableScope::Upvalue:
    emitInstructionByte(compiler, CODE_LOAD_UPVALUE, variable.index);
    break;
  case VariableScope::Module:
    emitInstructionShort(compiler, CODE_LOAD_MODULE_VAR, variable.index);
    break;
  }
}

static void loadReceiver(Compiler* compiler) {
  loadVariable(compiler, resolveNonmoduleName(compiler, "this", 4));
}

// A core name is expected to be present in every module's variable table.
static void loadCoreVariable(Compiler* compiler, const char* name) {
  int symbol = wrenSymbolTableLookup(&compiler->parser->module->variableNames, name, std::strlen(name));
  WREN_ASSERT(symbol != -1, "core variable not defined");
  emitInstructionShort(compiler, CODE_LOAD_MODULE_VAR, symbol);
}

static ClassInfo* findEnclosingClass(Compiler* compiler) {
  while (compiler != nullptr) {
    if (compiler->enclosingClass != nullptr)
      return compiler->enclosingClass;
    compiler = compiler->parent;
  }
  return nullptr;
}

static Compiler* findEnclosingClassCompiler(Compiler* compiler) {
  while (compiler != nullptr) {
    if (compiler->enclosingClass != nullptr)
      return compiler;
    compiler = compiler->parent;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Signatures

static void signatureParameterList(char name[], int* length, int numParams, char leftBracket,
                                   char rightBracket) {
  // Emits one '_' per parameter, separated by commas and capped at WREN_MAX_PARAMETERS so the
  // buffer cannot overflow: two parameters with '(' and ')' give "(_,_)".
  name[(*length)++] = leftBracket;
  for (int i = 0; i < numParams && i < WREN_MAX_PARAMETERS; i++) {
    if (i > 0)
      name[(*length)++] = ',';
    name[(*length)++] = '_';
  }
  name[(*length)++] = rightBracket;
}

// Method foo of arity 2 gives "foo(_,_)". A getter gives "foo", a setter "foo=(_)", a subscript of
// arity 1 "[_]", a subscript setter of arity 2 "[_]=(_)", and initializer new of arity 1 "init
// new(_)".
static void signatureToString(const Signature* signature, char name[WREN_MAX_METHOD_SIGNATURE + 1],
                              int* length) {
  *length = 0;
  auto copyName = [&]() {
    std::memcpy(name + *length, signature->name, (size_t)signature->length);
    *length += signature->length;
  };
  switch (signature->kind) {
  case SignatureKind::Method:
    copyName();
    signatureParameterList(name, length, signature->arity, '(', ')');
    break;
  case SignatureKind::Getter:
    copyName();
    break;
  case SignatureKind::Setter:
    copyName();
    name[(*length)++] = '=';
    signatureParameterList(name, length, 1, '(', ')');
    break;
  case SignatureKind::Subscript:
    signatureParameterList(name, length, signature->arity, '[', ']');
    break;
  case SignatureKind::SubscriptSetter:
    signatureParameterList(name, length, signature->arity - 1, '[', ']');
    name[(*length)++] = '=';
    signatureParameterList(name, length, 1, '(', ')');
    break;
  case SignatureKind::Initializer:
    std::memcpy(name, "init ", 5);
    *length = 5;
    copyName();
    signatureParameterList(name, length, signature->arity, '(', ')');
    break;
  }
  name[*length] = '\0';
}

// Interning in vm->methodNames gives the same symbol to equal signatures across every class and
// call site.
WREN_ALLOCATES static int signatureSymbol(Compiler* compiler, const Signature* signature) {
  char name[WREN_MAX_METHOD_SIGNATURE + 1];
  int length;
  signatureToString(signature, name, &length);
  WrenVM* vm = compiler->parser->vm;
  return wrenSymbolTableIntern(vm, &vm->methodNames, name, (size_t)length);
}

static Signature signatureFromPreviousToken(Compiler* compiler, SignatureKind kind) {
  const Token* token = &compiler->parser->previous;
  Signature signature = {token->start, token->length, kind, 0};
  // The name is cut so the signature string fits its fixed buffer.
  if (signature.length > WREN_MAX_METHOD_NAME) {
    error(compiler, "Method names cannot be longer than %d characters.", WREN_MAX_METHOD_NAME);
    signature.length = WREN_MAX_METHOD_NAME;
  }
  return signature;
}

// Reports once, when the count first reaches the limit plus one; later arguments add no further
// errors.
static void checkParameterCount(Compiler* compiler, int numArgs) {
  if (numArgs == WREN_MAX_PARAMETERS + 1)
    error(compiler, "Methods cannot have more than %d parameters.", WREN_MAX_PARAMETERS);
}

static void callSignature(Compiler* compiler, Code instruction, const Signature* signature) {
  int symbol = signatureSymbol(compiler, signature);
  // The arity is clamped so the opcode stays within the CALL or SUPER range after an error.
  int arity = signature->arity > WREN_MAX_PARAMETERS ? WREN_MAX_PARAMETERS : signature->arity;
  emitInstructionShort(compiler, (Code)(instruction + arity), symbol);
  if (instruction == CODE_SUPER_0) {
    // The slot that receives the superclass when the method is bound.
    emitShort(compiler, addConstant(compiler, NULL_VAL));
  }
}

// ---------------------------------------------------------------------------
// Grammar

typedef void (*GrammarFn)(Compiler*, bool canAssign);
typedef void (*SignatureFn)(Compiler*, Signature*);

// prefix compiles a token that starts an expression, and infix one that follows an operand at the
// given precedence. signature parses a method definition that begins with the token, and name is
// the operator's method name.
struct ParseRule {
  GrammarFn prefix;
  GrammarFn infix;
  SignatureFn signature;
  int precedence;
  const char* name;
};

static const ParseRule* ruleOf(TokenType type);
static void parseWithPrecedence(Compiler* compiler, int precedence);
static void parseExpression(Compiler* compiler) { parseWithPrecedence(compiler, PREC_LOWEST); }
static void statement(Compiler* compiler);
static void definition(Compiler* compiler);
static bool finishBlock(Compiler* compiler);
static void finishBody(Compiler* compiler);

// Each argument adds one to arity, so checkParameterCount sees the running count.
static void finishArgumentList(Compiler* compiler, Signature* signature) {
  do {
    skipNewlines(compiler);
    checkParameterCount(compiler, ++signature->arity);
    parseExpression(compiler);
  } while (matchToken(compiler, TokenType::Comma));
  skipNewlines(compiler);
}

// Parameters are declared as locals of the method's compiler in order, so parameter i occupies
// slot i + 1.
static void finishParameterList(Compiler* compiler, Signature* signature) {
  do {
    skipNewlines(compiler);
    checkParameterCount(compiler, ++signature->arity);
    expectToken(compiler, TokenType::Name, "Expect variable name.");
    declareVariable(compiler, nullptr);
  } while (matchToken(compiler, TokenType::Comma));
}

// A call starts as a getter. Parentheses make it a method with their arguments, and a trailing { }
// block becomes a nested function passed as one more argument. For example, list.map { |x| x }
// calls "map(_)".
static void methodCall(Compiler* compiler, Code instruction, const Signature* signature) {
  Signature called = {signature->name, signature->length, SignatureKind::Getter, 0};
  if (matchToken(compiler, TokenType::LeftParen)) {
    called.kind = SignatureKind::Method;
    skipNewlines(compiler);
    if (peekType(compiler) != TokenType::RightParen)
      finishArgumentList(compiler, &called);
    expectToken(compiler, TokenType::RightParen, "Expect ')' after arguments.");
  }
  if (matchToken(compiler, TokenType::LeftBrace)) {
    called.kind = SignatureKind::Method;
    called.arity++;
    checkParameterCount(compiler, called.arity);

    // The block's parameters, written between pipes, become locals of its own compiler.
    Compiler fnCompiler;
    initCompiler(&fnCompiler, compiler->parser, compiler, false);
    Signature fnSignature = {"", 0, SignatureKind::Method, 0};
    if (matchToken(&fnCompiler, TokenType::Pipe)) {
      finishParameterList(&fnCompiler, &fnSignature);
      expectToken(&fnCompiler, TokenType::Pipe, "Expect '|' after function parameters.");
    }
    fnCompiler.fn->arity = fnSignature.arity;
    finishBody(&fnCompiler);

    // Builds a debug name such as "map(_) block argument"; the copy includes the terminator.
    char blockName[WREN_MAX_METHOD_SIGNATURE + 16];
    int blockLength;
    signatureToString(&called, blockName, &blockLength);
    std::memcpy(blockName + blockLength, " block argument", 16);
    endCompiler(&fnCompiler, blockName, blockLength + 15);
  }
  // A bare super inside a constructor calls the superclass's "init name(...)", which requires an
  // argument list.
  if (signature->kind == SignatureKind::Initializer) {
    if (called.kind != SignatureKind::Method)
      error(compiler, "A superclass constructor must have an argument list.");
    called.kind = SignatureKind::Initializer;
  }
  callSignature(compiler, instruction, &called);
}

static void namedCall(Compiler* compiler, bool canAssign, Code instruction) {
  Signature signature = signatureFromPreviousToken(compiler, SignatureKind::Getter);
  // name = value, where assignment is allowed, compiles a call to the setter "name=(_)".
  if (canAssign && matchToken(compiler, TokenType::Eq)) {
    skipNewlines(compiler);
    signature.kind = SignatureKind::Setter;
    signature.arity = 1;
    parseExpression(compiler);
    callSignature(compiler, instruction, &signature);
  } else {
    methodCall(compiler, instruction, &signature);
    skipNewlineBeforeDot(compiler);
  }
}

// An assignment stores the parsed value into the variable's slot, upvalue or module symbol;
// otherwise the variable is loaded.
static void bareName(Compiler* compiler, bool canAssign, Variable variable) {
  if (canAssign && matchToken(compiler, TokenType::Eq)) {
    parseExpression(compiler);
    switch (variable.scope) {
    case VariableScope::Local:
      emitInstructionByte(compiler, CODE_STORE_LOCAL, variable.index);
      break;
    case VariableScope::Upvalue:
      emitInstructionByte(compiler, CODE_STORE_UPVALUE, variable.index);
      break;
    case VariableScope::Module:
      emitInstructionShort(compiler, CODE_STORE_MODULE_VAR, variable.index);
      break;
    }
    return;
  }
  loadVariable(compiler, variable);
  skipNewlineBeforeDot(compiler);
}

// Prefix rules

static void grouping(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  parseExpression(compiler);
  expectToken(compiler, TokenType::RightParen, "Expect ')' after expression.");
}

// A list or map literal: a new collection that receives each element (or
// entry) through addCore_; a trailing comma and newlines are allowed.
static void collectionLiteral(Compiler* compiler, const char* className, TokenType close,
                              void (*element)(Compiler*), const char* closeMessage) {
  // Emits List.new() or Map.new() first; each element then calls addCore_ on the new collection.
  // Checking for the closing token after newlines accepts both [] and a trailing comma.
  loadCoreVariable(compiler, className);
  callMethod(compiler, 0, "new()", 5);
  do {
    skipNewlines(compiler);
    if (peekType(compiler) == close)
      break;
    element(compiler);
  } while (matchToken(compiler, TokenType::Comma));
  skipNewlines(compiler);
  expectToken(compiler, close, closeMessage);
}

static void listElement(Compiler* compiler) {
  parseExpression(compiler);
  callMethod(compiler, 1, "addCore_(_)", 11);
}

static void mapEntry(Compiler* compiler) {
  // The key is parsed at PREC_UNARY, so it may be a call chain but not a binary expression, and
  // the ':' ends it.
  parseWithPrecedence(compiler, PREC_UNARY);
  expectToken(compiler, TokenType::Colon, "Expect ':' after map key.");
  skipNewlines(compiler);
  parseExpression(compiler);
  callMethod(compiler, 2, "addCore_(_,_)", 13);
}

static void list(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  collectionLiteral(compiler, "List", TokenType::RightBracket, listElement, "Expect ']' after list elements.");
}

static void map(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  collectionLiteral(compiler, "Map", TokenType::RightBrace, mapEntry, "Expect '}' after map entries.");
}

static void unaryOp(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  const ParseRule* rule = ruleOf(compiler->parser->previous.type);
  skipNewlines(compiler);
  // The operand is parsed at PREC_CALL, so -a.b negates a.b. The operator is then called as a
  // zero-argument getter with a one-character name.
  parseWithPrecedence(compiler, PREC_UNARY + 1);
  callMethod(compiler, 0, rule->name, 1);
}

static void boolean(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  emitInstruction(compiler,
                  compiler->parser->previous.type == TokenType::False ? CODE_FALSE : CODE_TRUE);
}

static void field(Compiler* compiler, bool canAssign) {
  // Starts at the limit so that an error path still emits an in-range operand.
  int field = WREN_MAX_FIELDS;
  ClassInfo* enclosingClass = findEnclosingClass(compiler);
  if (enclosingClass == nullptr) {
    error(compiler, "Cannot reference a field outside of a class definition.");
  } else if (enclosingClass->isForeign) {
    error(compiler, "Cannot define fields in a foreign class.");
  } else if (enclosingClass->inStatic) {
    error(compiler, "Cannot use an instance field in a static method.");
  } else {
    const Token* token = &compiler->parser->previous;
    field = wrenSymbolTableIntern(compiler->parser->vm, &enclosingClass->fields, token->start,
                                  (size_t)token->length);
    if (field >= WREN_MAX_FIELDS)
      error(compiler, "A class can only have %d fields.", WREN_MAX_FIELDS);
  }

  bool isLoad = true;
  if (canAssign && matchToken(compiler, TokenType::Eq)) {
    parseExpression(compiler);
    isLoad = false;
  }
  // Directly inside a method the receiver is slot 0, so the *_THIS opcodes are used. In a function
  // nested inside a method, loadReceiver reaches it as an upvalue.
  if (compiler->parent != nullptr && compiler->parent->enclosingClass == enclosingClass &&
      enclosingClass != nullptr) {
    emitInstructionByte(compiler, isLoad ? CODE_LOAD_FIELD_THIS : CODE_STORE_FIELD_THIS, field);
  } else {
    loadReceiver(compiler);
    emitInstructionByte(compiler, isLoad ? CODE_LOAD_FIELD : CODE_STORE_FIELD, field);
  }
  skipNewlineBeforeDot(compiler);
}

static void staticField(Compiler* compiler, bool canAssign) {
  Compiler* classCompiler = findEnclosingClassCompiler(compiler);
  if (classCompiler == nullptr) {
    error(compiler, "Cannot use a static field outside of a class definition.");
    return;
  }
  const Token* token = &compiler->parser->previous;
  // Static fields are hidden locals of the class body's compiler, created null at first use.
  // storeDeclaredVariable emits nothing there because the class body is a local scope. Methods
  // then reach them as upvalues.
  if (findLocal(classCompiler, token->start, token->length) == -1) {
    int symbol = declareVariable(classCompiler, nullptr);
    // Created null where it is first used, in the class body's code.
    emitInstruction(classCompiler, CODE_NULL);
    storeDeclaredVariable(classCompiler, symbol);
  }
  Variable variable = resolveName(compiler, token->start, token->length);
  bareName(compiler, canAssign, variable);
}

static void name(Compiler* compiler, bool canAssign) {
  const Token* token = &compiler->parser->previous;
  Variable variable = resolveNonmoduleName(compiler, token->start, token->length);
  if (variable.index != -1) {
    bareName(compiler, canAssign, variable);
    return;
  }
  // Inside a method a lowercase name that is no local is a call on this.
  if (token->start[0] >= 'a' && token->start[0] <= 'z' && findEnclosingClass(compiler) != nullptr) {
    loadReceiver(compiler);
    namedCall(compiler, canAssign, CODE_CALL_0);
    return;
  }
  Parser* parser = compiler->parser;
  variable.scope = VariableScope::Module;
  variable.index = wrenSymbolTableLookup(&parser->module->variableNames, token->start, (size_t)token->length);
  // A lowercase name outside a class, or a capitalized one, falls back to a module variable.
  if (variable.index == -1) {
    // Used before its definition: the value is the line of first use until
    // the definition comes.
    variable.index = wrenDeclareVariable(parser->vm, parser->module, token->start,
                                         (size_t)token->length, token->line);
    if (variable.index == -2)
      error(compiler, "Too many module variables defined.");
  }
  bareName(compiler, canAssign, variable);
}

static void null_(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  emitInstruction(compiler, CODE_NULL);
}

static void literal(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  emitConstantLoad(compiler, compiler->parser->previous.value);
}

static void stringInterpolation(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  // "a %(b) c" compiles to a list of literal segments and expressions, alternating for each
  // Interpolation token, closed by the final String segment and joined.
  loadCoreVariable(compiler, "List");
  callMethod(compiler, 0, "new()", 5);
  do {
    literal(compiler, false);
    callMethod(compiler, 1, "addCore_(_)", 11);
    skipNewlines(compiler);
    parseExpression(compiler);
    callMethod(compiler, 1, "addCore_(_)", 11);
    skipNewlines(compiler);
  } while (matchToken(compiler, TokenType::Interpolation));
  expectToken(compiler, TokenType::String, "Expect end of string interpolation.");
  literal(compiler, false);
  callMethod(compiler, 1, "addCore_(_)", 11);
  callMethod(compiler, 0, "join()", 6);
}

static void super_(Compiler* compiler, bool canAssign) {
  ClassInfo* enclosingClass = findEnclosingClass(compiler);
  if (enclosingClass == nullptr)
    error(compiler, "Cannot use 'super' outside of a method.");
  loadReceiver(compiler);
  // super.name calls the named method. A bare super(...) reuses the current method's signature
  // through methodCall.
  if (matchToken(compiler, TokenType::Dot)) {
    expectToken(compiler, TokenType::Name, "Expect method name after 'super.'.");
    namedCall(compiler, canAssign, CODE_SUPER_0);
  } else if (enclosingClass != nullptr) {
    methodCall(compiler, CODE_SUPER_0, enclosingClass->signature);
  }
}

static void this_(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  if (findEnclosingClass(compiler) == nullptr) {
    error(compiler, "Cannot use 'this' outside of a method.");
    return;
  }
  loadReceiver(compiler);
}

// Infix rules

static void subscript(Compiler* compiler, bool canAssign) {
  Signature signature = {"", 0, SignatureKind::Subscript, 0};
  finishArgumentList(compiler, &signature);
  expectToken(compiler, TokenType::RightBracket, "Expect ']' after arguments.");
  skipNewlineBeforeDot(compiler);
  // a[i] = v becomes the setter "[_]=(_)", whose arity of 2 includes the assigned value.
  if (canAssign && matchToken(compiler, TokenType::Eq)) {
    signature.kind = SignatureKind::SubscriptSetter;
    checkParameterCount(compiler, ++signature.arity);
    parseExpression(compiler);
  }
  callSignature(compiler, CODE_CALL_0, &signature);
}

static void call(Compiler* compiler, bool canAssign) {
  skipNewlines(compiler);
  expectToken(compiler, TokenType::Name, "Expect method name after '.'.");
  namedCall(compiler, canAssign, CODE_CALL_0);
}

// `a && b` and `a || b`: the right operand is skipped by a jump that keeps
// the deciding left value.
static void logicalOp(Compiler* compiler, Code instruction, int precedence) {
  skipNewlines(compiler);
  int jump = emitForwardJump(compiler, instruction);
  // The right operand is parsed at the operator's own level, so a && b && c groups as a && (b &&
  // c).
  parseWithPrecedence(compiler, precedence);
  patchForwardJump(compiler, jump);
}

static void and_(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  logicalOp(compiler, CODE_AND, PREC_LOGICAL_AND);
}

static void or_(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  logicalOp(compiler, CODE_OR, PREC_LOGICAL_OR);
}

static void conditional(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  skipNewlines(compiler);
  // The then branch is parsed at PREC_CONDITIONAL and the else branch at PREC_ASSIGNMENT, so a
  // nested ?: in the else branch groups to the right.
  int ifJump = emitForwardJump(compiler, CODE_JUMP_IF);
  parseWithPrecedence(compiler, PREC_CONDITIONAL);
  expectToken(compiler, TokenType::Colon, "Expect ':' after then branch of conditional operator.");
  skipNewlines(compiler);
  int elseJump = emitForwardJump(compiler, CODE_JUMP);
  patchForwardJump(compiler, ifJump);
  parseWithPrecedence(compiler, PREC_ASSIGNMENT);
  patchForwardJump(compiler, elseJump);
}

static void infixOp(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  const ParseRule* rule = ruleOf(compiler->parser->previous.type);
  skipNewlines(compiler);
  // Parsing the right operand one level higher makes operators left-associative: a - b - c is (a -
  // b) - c. The call is a one-argument method such as "-(_)".
  parseWithPrecedence(compiler, rule->precedence + 1);
  Signature signature = {rule->name, (int)std::strlen(rule->name), SignatureKind::Method, 1};
  callSignature(compiler, CODE_CALL_0, &signature);
}

// Signature handlers (run on the method's compiler)

static bool maybeSetter(Compiler* compiler, Signature* signature) {
  // Handles name=(value) and [..]=(value). The value parameter is declared after any subscript
  // parameters, so it is always the last one.
  if (!matchToken(compiler, TokenType::Eq))
    return false;
  signature->kind = signature->kind == SignatureKind::Subscript ? SignatureKind::SubscriptSetter
                                                                : SignatureKind::Setter;
  expectToken(compiler, TokenType::LeftParen, "Expect '(' after '='.");
  expectToken(compiler, TokenType::Name, "Expect variable name.");
  declareVariable(compiler, nullptr);
  expectToken(compiler, TokenType::RightParen, "Expect ')' after parameter name.");
  signature->arity++;
  return true;
}

static void infixSignature(Compiler* compiler, Signature* signature) {
  signature->kind = SignatureKind::Method;
  signature->arity = 1;
  expectToken(compiler, TokenType::LeftParen, "Expect '(' after operator name.");
  expectToken(compiler, TokenType::Name, "Expect variable name.");
  declareVariable(compiler, nullptr);
  expectToken(compiler, TokenType::RightParen, "Expect ')' after parameter name.");
}

static void unarySignature(Compiler* compiler, Signature* signature) {
  (void)compiler;
  signature->kind = SignatureKind::Getter;
}

// "-" alone defines the unary getter, and "-(x)" the binary method.
static void mixedSignature(Compiler* compiler, Signature* signature) {
  signature->kind = SignatureKind::Getter;
  if (matchToken(compiler, TokenType::LeftParen)) {
    signature->kind = SignatureKind::Method;
    signature->arity = 1;
    expectToken(compiler, TokenType::Name, "Expect variable name.");
    declareVariable(compiler, nullptr);
    expectToken(compiler, TokenType::RightParen, "Expect ')' after parameter name.");
  }
}

// A name without parentheses stays a getter, while name() is a method of arity 0.
static void parameterList(Compiler* compiler, Signature* signature) {
  if (!matchToken(compiler, TokenType::LeftParen))
    return;
  signature->kind = SignatureKind::Method;
  skipNewlines(compiler);
  if (matchToken(compiler, TokenType::RightParen))
    return;
  finishParameterList(compiler, signature);
  expectToken(compiler, TokenType::RightParen, "Expect ')' after parameters.");
}

static void namedSignature(Compiler* compiler, Signature* signature) {
  signature->kind = SignatureKind::Getter;
  if (maybeSetter(compiler, signature))
    return;
  parameterList(compiler, signature);
}

static void subscriptSignature(Compiler* compiler, Signature* signature) {
  // Length 0 gives the signature no name, only brackets.
  signature->kind = SignatureKind::Subscript;
  signature->length = 0;
  finishParameterList(compiler, signature);
  expectToken(compiler, TokenType::RightBracket, "Expect ']' after parameters.");
  maybeSetter(compiler, signature);
}

static void constructorSignature(Compiler* compiler, Signature* signature) {
  expectToken(compiler, TokenType::Name, "Expect constructor name after 'construct'.");
  *signature = signatureFromPreviousToken(compiler, SignatureKind::Initializer);
  // Only the form name(...) is accepted.
  if (matchToken(compiler, TokenType::Eq))
    error(compiler, "A constructor cannot be a setter.");
  if (!matchToken(compiler, TokenType::LeftParen)) {
    error(compiler, "A constructor cannot be a getter.");
    return;
  }
  if (matchToken(compiler, TokenType::RightParen))
    return;
  finishParameterList(compiler, signature);
  expectToken(compiler, TokenType::RightParen, "Expect ')' after parameters.");
}

#define UNUSED {nullptr, nullptr, nullptr, PREC_NONE, nullptr}
#define PREFIX(fn) {fn, nullptr, nullptr, PREC_NONE, nullptr}
#define INFIX(prec, fn) {nullptr, fn, nullptr, prec, nullptr}
#define INFIX_OPERATOR(prec, name) {nullptr, infixOp, infixSignature, prec, name}
#define PREFIX_OPERATOR(name) {unaryOp, nullptr, unarySignature, PREC_NONE, name}
#define OPERATOR(name) {unaryOp, infixOp, mixedSignature, PREC_TERM, name}

// The table is indexed by TokenType, so entries must stay in the enum's order.
static const ParseRule rules[] = {
    /* LeftParen    */ PREFIX(grouping),
    /* RightParen   */ UNUSED,
    /* LeftBracket  */ {list, subscript, subscriptSignature, PREC_CALL, nullptr},
    /* RightBracket */ UNUSED,
    /* LeftBrace    */ PREFIX(map),
    /* RightBrace   */ UNUSED,
    /* Colon        */ UNUSED,
    /* Dot          */ INFIX(PREC_CALL, call),
    /* DotDot       */ INFIX_OPERATOR(PREC_RANGE, ".."),
    /* DotDotDot    */ INFIX_OPERATOR(PREC_RANGE, "..."),
    /* Comma        */ UNUSED,
    /* Star         */ INFIX_OPERATOR(PREC_FACTOR, "*"),
    /* Slash        */ INFIX_OPERATOR(PREC_FACTOR, "/"),
    /* Percent      */ INFIX_OPERATOR(PREC_FACTOR, "%"),
    /* Hash         */ UNUSED,
    /* Plus         */ INFIX_OPERATOR(PREC_TERM, "+"),
    /* Minus        */ OPERATOR("-"),
    /* LtLt         */ INFIX_OPERATOR(PREC_BITWISE_SHIFT, "<<"),
    /* GtGt         */ INFIX_OPERATOR(PREC_BITWISE_SHIFT, ">>"),
    /* Pipe         */ INFIX_OPERATOR(PREC_BITWISE_OR, "|"),
    /* PipePipe     */ INFIX(PREC_LOGICAL_OR, or_),
    /* Caret        */ INFIX_OPERATOR(PREC_BITWISE_XOR, "^"),
    /* Amp          */ INFIX_OPERATOR(PREC_BITWISE_AND, "&"),
    /* AmpAmp       */ INFIX(PREC_LOGICAL_AND, and_),
    /* Bang         */ PREFIX_OPERATOR("!"),
    /* Tilde        */ PREFIX_OPERATOR("~"),
    /* Question     */ INFIX(PREC_ASSIGNMENT, conditional),
    /* Eq           */ UNUSED,
    /* Lt           */ INFIX_OPERATOR(PREC_COMPARISON, "<"),
    /* Gt           */ INFIX_OPERATOR(PREC_COMPARISON, ">"),
    /* LtEq         */ INFIX_OPERATOR(PREC_COMPARISON, "<="),
    /* GtEq         */ INFIX_OPERATOR(PREC_COMPARISON, ">="),
    /* EqEq         */ INFIX_OPERATOR(PREC_EQUALITY, "=="),
    /* BangEq       */ INFIX_OPERATOR(PREC_EQUALITY, "!="),
    /* Break        */ UNUSED,
    /* Continue     */ UNUSED,
    /* Class        */ UNUSED,
    /* Construct    */ {nullptr, nullptr, constructorSignature, PREC_NONE, nullptr},
    /* Else         */ UNUSED,
    /* False        */ PREFIX(boolean),
    /* For          */ UNUSED,
    /* Foreign      */ UNUSED,
    /* If           */ UNUSED,
    /* Import       */ UNUSED,
    /* As           */ UNUSED,
    /* In           */ UNUSED,
    /* Is           */ INFIX_OPERATOR(PREC_IS, "is"),
    /* Null         */ PREFIX(null_),
    /* Return       */ UNUSED,
    /* Static       */ UNUSED,
    /* Super        */ PREFIX(super_),
    /* This         */ PREFIX(this_),
    /* True         */ PREFIX(boolean),
    /* Var          */ UNUSED,
    /* While        */ UNUSED,
    /* Field        */ PREFIX(field),
    /* StaticField  */ PREFIX(staticField),
    /* Name         */ {name, nullptr, namedSignature, PREC_NONE, nullptr},
    /* Number       */ PREFIX(literal),
    /* String       */ PREFIX(literal),
    /* Interpolation*/ PREFIX(stringInterpolation),
    /* Line         */ UNUSED,
    /* Error        */ UNUSED,
    /* Eof          */ UNUSED,
    /* Dollar       */ PREFIX_OPERATOR("$"),
    /* Semicolon    */ UNUSED,
};
// This checks the count only, not the order.
static_assert(sizeof rules / sizeof rules[0] == 66, "one rule per token type");

static const ParseRule* ruleOf(TokenType type) { return &rules[(int)type]; }

static void parseWithPrecedence(Compiler* compiler, int precedence) {
  // Too deep: the pending tokens are now Eof, and the depth is undone before returning.
  if (!enterNesting(compiler)) {
    leaveNesting(compiler);
    return;
  }
  nextToken(compiler->parser);
  GrammarFn prefix = ruleOf(compiler->parser->previous.type)->prefix;
  if (prefix == nullptr) {
    error(compiler, "Expected expression.");
    leaveNesting(compiler);
    return;
  }
  // Assignment is allowed only at conditional level or lower, so in a + b = c the b is not
  // assigned. The same flag goes to the infix rules, so a.b = c compiles as a setter.
  bool canAssign = precedence <= PREC_CONDITIONAL;
  prefix(compiler, canAssign);
  // Every token above PREC_NONE in the table has an infix rule, so infix is never null here.
  while (precedence <= ruleOf(compiler->parser->current.type)->precedence) {
    nextToken(compiler->parser);
    GrammarFn infix = ruleOf(compiler->parser->previous.type)->infix;
    infix(compiler, canAssign);
  }
  leaveNesting(compiler);
}

// ---------------------------------------------------------------------------
// Code walking

int getByteCountForArguments(const uint8_t* bytecode, const ValueBuffer* constants, int ip) {
  // Answers the number of operand bytes after the opcode at ip, so code can be walked one
  // instruction at a time.
  Code instruction = (Code)bytecode[ip];
  switch (instruction) {
  case CODE_NULL:
  case CODE_FALSE:
  case CODE_TRUE:
  case CODE_POP:
  case CODE_CLOSE_UPVALUE:
  case CODE_RETURN:
  case CODE_END:
  case CODE_LOAD_LOCAL_0:
  case CODE_LOAD_LOCAL_1:
  case CODE_LOAD_LOCAL_2:
  case CODE_LOAD_LOCAL_3:
  case CODE_LOAD_LOCAL_4:
  case CODE_LOAD_LOCAL_5:
  case CODE_LOAD_LOCAL_6:
  case CODE_LOAD_LOCAL_7:
  case CODE_LOAD_LOCAL_8:
  case CODE_CONSTRUCT:
  case CODE_FOREIGN_CONSTRUCT:
  case CODE_FOREIGN_CLASS:
  case CODE_END_MODULE:
  case CODE_END_CLASS:
    return 0;
  case CODE_LOAD_LOCAL:
  case CODE_STORE_LOCAL:
  case CODE_LOAD_UPVALUE:
  case CODE_STORE_UPVALUE:
  case CODE_LOAD_FIELD_THIS:
  case CODE_STORE_FIELD_THIS:
  case CODE_LOAD_FIELD:
  case CODE_STORE_FIELD:
  case CODE_CLASS:
    return 1;
  case CODE_CONSTANT:
  case CODE_LOAD_MODULE_VAR:
  case CODE_STORE_MODULE_VAR:
  case CODE_JUMP:
  case CODE_LOOP:
  case CODE_JUMP_IF:
  case CODE_AND:
  case CODE_OR:
  case CODE_METHOD_INSTANCE:
  case CODE_METHOD_STATIC:
  case CODE_IMPORT_MODULE:
  case CODE_IMPORT_VARIABLE:
    return 2;
  case CODE_CLOSURE: {
    // CODE_CLOSURE carries a two-byte constant index plus one (isLocal, index) pair per upvalue of
    // the referenced function.
    int constant = (bytecode[ip + 1] << 8) | bytecode[ip + 2];
    // Only compiled code after an error can name a missing constant, and that
    // code is discarded; the walk just has to stay in bounds.
    if (constant >= constants->count || !IS_FN(constants->data[constant]))
      return 2;
    return 2 + AS_FN(constants->data[constant])->numUpvalues * 2;
  }
  default:
    if (instruction >= CODE_CALL_0 && instruction <= CODE_CALL_16)
      return 2;
    // SUPER_n carries the method symbol plus the constant reserved for the superclass.
    if (instruction >= CODE_SUPER_0 && instruction <= CODE_SUPER_16)
      return 4;
    return 0;
  }
}

// Runs when a method is bound to a class. Field indexes are numbered from 0 per class at compile
// time, so each is shifted by the superclass's field count, and each super constant is filled with
// the superclass. Closures are visited recursively. The walk ends at CODE_END.
void wrenBindMethodCode(ObjClass* classObj, ObjFn* fn) {
  fn->boundFieldOffset = classObj->superclass->numFields;
  int ip = 0;
  for (;;) {
    Code instruction = (Code)fn->code.data[ip];
    switch (instruction) {
    case CODE_LOAD_FIELD:
    case CODE_STORE_FIELD:
    case CODE_LOAD_FIELD_THIS:
    case CODE_STORE_FIELD_THIS:
      // Field 2 under a superclass with 3 fields becomes field 5.
      fn->code.data[ip + 1] = (uint8_t)(fn->code.data[ip + 1] + classObj->superclass->numFields);
      break;
    case CODE_CLOSURE: {
      int constant = (fn->code.data[ip + 1] << 8) | fn->code.data[ip + 2];
      wrenBindMethodCode(classObj, AS_FN(fn->constants.data[constant]));
      break;
    }
    case CODE_END:
      return;
    default:
      if (instruction >= CODE_SUPER_0 && instruction <= CODE_SUPER_16) {
        // Bytes 1 and 2 are the method symbol; bytes 3 and 4 index the constant that callSignature
        // reserved.
        int constant = (fn->code.data[ip + 3] << 8) | fn->code.data[ip + 4];
        fn->constants.data[constant] = OBJ_VAL(classObj->superclass);
      }
      break;
    }
    ip += 1 + getByteCountForArguments(fn->code.data, &fn->constants, ip);
  }
}

// ---------------------------------------------------------------------------
// Blocks and bodies

static bool finishBlock(Compiler* compiler) {
  // Answers true only for a single expression on the line of '{', as in { x }, whose value stays
  // on the stack; {} and multi-line blocks answer false.
  if (matchToken(compiler, TokenType::RightBrace))
    return false;
  if (!matchNewlines(compiler)) {
    parseExpression(compiler);
    expectToken(compiler, TokenType::RightBrace, "Expect '}' at end of block.");
    return true;
  }
  if (matchToken(compiler, TokenType::RightBrace))
    return false;
  do {
    definition(compiler);
    consumeLine(compiler, "Expect newline after statement.");
  } while (peekType(compiler) != TokenType::RightBrace && peekType(compiler) != TokenType::Eof);
  expectToken(compiler, TokenType::RightBrace, "Expect '}' at end of block.");
  return false;
}

static void finishBody(Compiler* compiler) {
  // Initializers return this from slot 0, discarding an expression value first. Other functions
  // return the expression's value, or null for a block body.
  bool isExpressionBody = finishBlock(compiler);
  if (compiler->isInitializer) {
    if (isExpressionBody)
      emitInstruction(compiler, CODE_POP);
    emitInstruction(compiler, CODE_LOAD_LOCAL_0);
  } else if (!isExpressionBody) {
    emitInstruction(compiler, CODE_NULL);
  }
  emitInstruction(compiler, CODE_RETURN);
}

// ---------------------------------------------------------------------------
// Loops

static void beginLoop(Compiler* compiler, LoopState* loop) {
  loop->enclosing = compiler->loop;
  // This is one before the loop's first instruction, as emitLoop expects.
  loop->start = compiler->fn->code.count - 1;
  loop->scopeDepth = compiler->scopeDepth;
  loop->exitJump = 0;
  loop->body = 0;
  compiler->loop = loop;
}

static void emitLoopExit(Compiler* compiler) {
  compiler->loop->exitJump = emitForwardJump(compiler, CODE_JUMP_IF);
}

static void compileLoopBody(Compiler* compiler) {
  compiler->loop->body = compiler->fn->code.count;
  statement(compiler);
}

// Within this function's code, CODE_END appears only as a break placeholder. Breaks of inner loops
// were patched by their own endLoop, so each one found here belongs to this loop. Stepping by
// operand counts avoids taking an operand byte for an opcode.
static void endLoop(Compiler* compiler) {
  emitLoop(compiler, compiler->loop->start);
  patchForwardJump(compiler, compiler->loop->exitJump);
  // Turn the break placeholders of this loop into jumps to here.
  int i = compiler->loop->body;
  while (i < compiler->fn->code.count) {
    if (compiler->fn->code.data[i] == CODE_END && i + 2 < compiler->fn->code.count) {
      compiler->fn->code.data[i] = CODE_JUMP;
      patchForwardJump(compiler, i + 1);
      i += 3;
    } else {
      i += 1 + getByteCountForArguments(compiler->fn->code.data, &compiler->fn->constants, i);
    }
  }
  compiler->loop = compiler->loop->enclosing;
}

static void forStatement(Compiler* compiler) {
  // for (x in seq) body becomes: iter = seq.iterate(iter), exit when the result is false or null,
  // then x = seq.iteratorValue(iter), then the body. The sequence and iterator live in hidden
  // locals.
  openScope(compiler);
  expectToken(compiler, TokenType::LeftParen, "Expect '(' after 'for'.");
  expectToken(compiler, TokenType::Name, "Expect for loop variable name.");
  const char* name = compiler->parser->previous.start;
  int length = compiler->parser->previous.length;
  expectToken(compiler, TokenType::In, "Expect 'in' after loop variable.");
  skipNewlines(compiler);
  parseExpression(compiler);

  // The sequence, the iterator and the loop variable take three entries.
  if (compiler->numLocals + 3 > WREN_MAX_LOCALS) {
    error(compiler,
          "Cannot declare more than %d variables in one scope. (Not enough space for for-loops "
          "internal variables)",
          WREN_MAX_LOCALS);
    return;
  }
  // The sequence value already on the stack becomes this slot, and a pushed null is the first
  // iterator. The trailing spaces keep source names from matching them.
  int seqSlot = addLocalSlot(compiler, "seq ", 4);
  emitInstruction(compiler, CODE_NULL);
  int iterSlot = addLocalSlot(compiler, "iter ", 5);
  expectToken(compiler, TokenType::RightParen, "Expect ')' after loop expression.");

  LoopState loop;
  beginLoop(compiler, &loop);
  loadLocalSlot(compiler, seqSlot);
  loadLocalSlot(compiler, iterSlot);
  callMethod(compiler, 1, "iterate(_)", 10);
  emitInstructionByte(compiler, CODE_STORE_LOCAL, iterSlot);
  emitLoopExit(compiler);

  loadLocalSlot(compiler, seqSlot);
  loadLocalSlot(compiler, iterSlot);
  callMethod(compiler, 1, "iteratorValue(_)", 16);

  // The loop variable has its own scope, so it is discarded, or closed if captured, at the end of
  // every iteration.
  openScope(compiler);
  addLocalSlot(compiler, name, length);
  compileLoopBody(compiler);
  closeScope(compiler);
  endLoop(compiler);
  // Discards the hidden sequence and iterator.
  closeScope(compiler);
}

static void whileStatement(Compiler* compiler) {
  LoopState loop;
  // The condition is re-evaluated on every pass, since the loop jumps back to its start.
  beginLoop(compiler, &loop);
  expectToken(compiler, TokenType::LeftParen, "Expect '(' after 'while'.");
  parseExpression(compiler);
  expectToken(compiler, TokenType::RightParen, "Expect ')' after while condition.");
  emitLoopExit(compiler);
  compileLoopBody(compiler);
  endLoop(compiler);
}

static void ifStatement(Compiler* compiler) {
  expectToken(compiler, TokenType::LeftParen, "Expect '(' after 'if'.");
  parseExpression(compiler);
  expectToken(compiler, TokenType::RightParen, "Expect ')' after if condition.");
  // Without an else, the false branch jumps straight past the then statement.
  int ifJump = emitForwardJump(compiler, CODE_JUMP_IF);
  statement(compiler);
  if (matchToken(compiler, TokenType::Else)) {
    int elseJump = emitForwardJump(compiler, CODE_JUMP);
    patchForwardJump(compiler, ifJump);
    statement(compiler);
    patchForwardJump(compiler, elseJump);
  } else {
    patchForwardJump(compiler, ifJump);
  }
}

static void statement(Compiler* compiler) {
  if (!enterNesting(compiler)) {
    leaveNesting(compiler);
    return;
  }
  if (matchToken(compiler, TokenType::Break)) {
    if (compiler->loop == nullptr) {
      error(compiler, "Cannot use 'break' outside of a loop.");
      leaveNesting(compiler);
      return;
    }
    // Discards the body's locals without forgetting them, because compilation goes on in the same
    // scope after the break.
    emitLocalDiscards(compiler, compiler->loop->scopeDepth + 1);
    // A placeholder that endLoop turns into a jump to the loop's end.
    emitForwardJump(compiler, CODE_END);
  } else if (matchToken(compiler, TokenType::Continue)) {
    if (compiler->loop == nullptr) {
      error(compiler, "Cannot use 'continue' outside of a loop.");
      leaveNesting(compiler);
      return;
    }
    emitLocalDiscards(compiler, compiler->loop->scopeDepth + 1);
    // continue jumps back to re-run the condition or the iterate call.
    emitLoop(compiler, compiler->loop->start);
  } else if (matchToken(compiler, TokenType::For)) {
    forStatement(compiler);
  } else if (matchToken(compiler, TokenType::If)) {
    ifStatement(compiler);
  } else if (matchToken(compiler, TokenType::Return)) {
    // return without a value gives this in an initializer and null elsewhere.
    if (peekType(compiler) == TokenType::Line) {
      emitInstruction(compiler, compiler->isInitializer ? CODE_LOAD_LOCAL_0 : CODE_NULL);
    } else {
      if (compiler->isInitializer)
        error(compiler, "A constructor cannot return a value.");
      parseExpression(compiler);
    }
    emitInstruction(compiler, CODE_RETURN);
  } else if (matchToken(compiler, TokenType::While)) {
    whileStatement(compiler);
  } else if (matchToken(compiler, TokenType::LeftBrace)) {
    openScope(compiler);
    // A one-expression block leaves a value, which a statement must discard.
    if (finishBlock(compiler))
      emitInstruction(compiler, CODE_POP);
    closeScope(compiler);
  } else {
    parseExpression(compiler);
    // An expression statement discards its value.
    emitInstruction(compiler, CODE_POP);
  }
  skipSemicolon(compiler);
  leaveNesting(compiler);
}

// ---------------------------------------------------------------------------
// Attributes

WREN_ALLOCATES static void addToAttributeGroup(Compiler* compiler, Value group, Value key, Value value) {
  // Appends value to attributes[group][key], creating the inner map and list on first use. group
  // is null for ungrouped attributes. All three values are rooted because each creation may
  // collect.
  WrenVM* vm = compiler->parser->vm;
  int roots = 0;
  for (Value v : {group, key, value})
    if (IS_OBJ(v)) {
      wrenPushTempRoot(vm, AS_OBJ(v));
      roots++;
    }
  Value groupMap = wrenMapLookup(compiler->attributes, group);
  if (IS_UNDEFINED(groupMap)) {
    ObjMap* created = wrenNewEmptyMap(vm);
    wrenPushTempRoot(vm, &created->obj);
    wrenMapInsert(vm, compiler->attributes, group, OBJ_VAL(created));
    wrenPopTempRoot(vm);
    groupMap = OBJ_VAL(created);
  }
  Value items = wrenMapLookup(AS_MAP(groupMap), key);
  if (IS_UNDEFINED(items)) {
    ObjList* created = wrenNewEmptyList(vm);
    wrenPushTempRoot(vm, &created->obj);
    wrenMapInsert(vm, AS_MAP(groupMap), key, OBJ_VAL(created));
    wrenPopTempRoot(vm);
    items = OBJ_VAL(created);
  }
  wrenBufferWrite(vm, &AS_LIST(items)->elements, value);
  while (roots-- > 0)
    wrenPopTempRoot(vm);
}

// On failure it reports, consumes one token and answers null.
static Value consumeLiteral(Compiler* compiler, const char* message) {
  if (matchToken(compiler, TokenType::False))
    return FALSE_VAL;
  if (matchToken(compiler, TokenType::True))
    return TRUE_VAL;
  if (matchToken(compiler, TokenType::Number) || matchToken(compiler, TokenType::String) ||
      matchToken(compiler, TokenType::Name))
    return compiler->parser->previous.value;
  error(compiler, message);
  nextToken(compiler->parser);
  return NULL_VAL;
}

static const char* const kAttributeValueMessage =
    "Expect a Bool, Num, String or Identifier literal for an attribute value.";

static bool matchAttribute(Compiler* compiler) {
  // Accepts #key, #key = literal and #group(key = literal, ...), each ending with a newline.
  // Values are kept only with '!'; otherwise they are parsed and dropped. numAttributes counts
  // them either way, so definition can reject them.
  if (!matchToken(compiler, TokenType::Hash))
    return false;
  WrenVM* vm = compiler->parser->vm;
  compiler->numAttributes++;
  bool runtimeAccess = matchToken(compiler, TokenType::Bang);
  if (matchToken(compiler, TokenType::Name)) {
    // The name leaves the token window while the rest is read.
    Value group = compiler->parser->previous.value;
    wrenPushTempRoot(vm, AS_OBJ(group));
    TokenType ahead = peekType(compiler);
    if (ahead == TokenType::Eq || ahead == TokenType::Line) {
      Value value = NULL_VAL;
      if (matchToken(compiler, TokenType::Eq))
        value = consumeLiteral(compiler, kAttributeValueMessage);
      // An ungrouped attribute is stored under the null group, with its name as the key.
      if (runtimeAccess)
        addToAttributeGroup(compiler, NULL_VAL, group, value);
    } else if (matchToken(compiler, TokenType::LeftParen)) {
      skipNewlines(compiler);
      if (matchToken(compiler, TokenType::RightParen)) {
        error(compiler, "Expected attributes in group, group cannot be empty.");
      } else {
        while (peekType(compiler) != TokenType::RightParen) {
          expectToken(compiler, TokenType::Name, "Expect name for attribute key.");
          Value key = compiler->parser->previous.value;
          bool keyRooted = IS_OBJ(key);
          if (keyRooted)
            wrenPushTempRoot(vm, AS_OBJ(key));
          Value value = NULL_VAL;
          if (matchToken(compiler, TokenType::Eq))
            value = consumeLiteral(compiler, kAttributeValueMessage);
          if (runtimeAccess)
            addToAttributeGroup(compiler, group, key, value);
          if (keyRooted)
            wrenPopTempRoot(vm);
          skipNewlines(compiler);
          if (!matchToken(compiler, TokenType::Comma))
            break;
          skipNewlines(compiler);
        }
        skipNewlines(compiler);
        expectToken(compiler, TokenType::RightParen, "Expected ')' after grouped attributes.");
      }
    } else {
      error(compiler, "Expect an equal, newline or grouping after an attribute key.");
    }
    wrenPopTempRoot(vm);
  } else {
    error(compiler, "Expect an attribute definition after #.");
  }
  consumeLine(compiler, "Expect newline after attribute.");
  return true;
}

WREN_ALLOCATES static void copyAttributes(Compiler* compiler, ObjMap* into) {
  // The count is reset even when nothing is copied.
  compiler->numAttributes = 0;
  if (compiler->attributes->count == 0 || into == nullptr)
    return;
  WrenVM* vm = compiler->parser->vm;
  for (uint32_t i = 0; i < compiler->attributes->capacity; i++) {
    MapEntry* entry = &compiler->attributes->entries[i];
    if (IS_UNDEFINED(entry->key))
      continue;
    wrenMapInsert(vm, into, entry->key, entry->value);
  }
  wrenMapClear(vm, compiler->attributes);
}

WREN_ALLOCATES static void copyMethodAttributes(Compiler* compiler, bool isForeign, bool isStatic,
                                                const char* fullSignature, int length) {
  compiler->numAttributes = 0;
  if (compiler->attributes->count == 0)
    return;
  WrenVM* vm = compiler->parser->vm;
  char name[WREN_MAX_METHOD_SIGNATURE + 16];
  // Keys such as "foreign static foo(_)"; the extra 16 bytes hold both prefixes and the
  // terminator.
  int nameLength = std::snprintf(name, sizeof name, "%s%s%.*s", isForeign ? "foreign " : "",
                                 isStatic ? "static " : "", length, fullSignature);
  Value key = wrenNewStringLength(vm, name, (size_t)nameLength);
  wrenPushTempRoot(vm, AS_OBJ(key));
  ObjMap* methodAttributes = wrenNewEmptyMap(vm);
  wrenPushTempRoot(vm, &methodAttributes->obj);
  for (uint32_t i = 0; i < compiler->attributes->capacity; i++) {
    MapEntry* entry = &compiler->attributes->entries[i];
    if (IS_UNDEFINED(entry->key))
      continue;
    wrenMapInsert(vm, methodAttributes, entry->key, entry->value);
  }
  wrenMapClear(vm, compiler->attributes);
  ClassInfo* classInfo = compiler->enclosingClass;
  if (classInfo->methodAttributes == nullptr)
    classInfo->methodAttributes = wrenNewEmptyMap(vm);
  wrenMapInsert(vm, classInfo->methodAttributes, key, OBJ_VAL(methodAttributes));
  wrenPopTempRoot(vm);
  wrenPopTempRoot(vm);
}

// Emits code that rebuilds the map at run time: a Map from group to a Map from key to a List of
// values, each value loaded as a constant.
static void emitAttributes(Compiler* compiler, ObjMap* attributes) {
  loadCoreVariable(compiler, "Map");
  callMethod(compiler, 0, "new()", 5);
  for (uint32_t i = 0; i < attributes->capacity; i++) {
    const MapEntry* entry = &attributes->entries[i];
    if (IS_UNDEFINED(entry->key))
      continue;
    emitConstantLoad(compiler, entry->key);
    loadCoreVariable(compiler, "Map");
    callMethod(compiler, 0, "new()", 5);
    ObjMap* groupItems = AS_MAP(entry->value);
    for (uint32_t j = 0; j < groupItems->capacity; j++) {
      const MapEntry* groupEntry = &groupItems->entries[j];
      if (IS_UNDEFINED(groupEntry->key))
        continue;
      emitConstantLoad(compiler, groupEntry->key);
      loadCoreVariable(compiler, "List");
      callMethod(compiler, 0, "new()", 5);
      ObjList* items = AS_LIST(groupEntry->value);
      for (int k = 0; k < items->elements.count; k++) {
        emitConstantLoad(compiler, items->elements.data[k]);
        callMethod(compiler, 1, "addCore_(_)", 11);
      }
      callMethod(compiler, 2, "addCore_(_,_)", 13);
    }
    callMethod(compiler, 2, "addCore_(_,_)", 13);
  }
}

// Emits a Map from method key to that method's attribute map, built by emitAttributes.
static void emitAttributeMethods(Compiler* compiler, ObjMap* attributes) {
  loadCoreVariable(compiler, "Map");
  callMethod(compiler, 0, "new()", 5);
  for (uint32_t i = 0; i < attributes->capacity; i++) {
    const MapEntry* entry = &attributes->entries[i];
    if (IS_UNDEFINED(entry->key))
      continue;
    emitConstantLoad(compiler, entry->key);
    emitAttributes(compiler, AS_MAP(entry->value));
    callMethod(compiler, 2, "addCore_(_,_)", 13);
  }
}

static void emitClassAttributes(Compiler* compiler, ClassInfo* classInfo) {
  // Calls ClassAttributes.new with the class map and the method map, passing null for any that is
  // missing.
  loadCoreVariable(compiler, "ClassAttributes");
  if (classInfo->classAttributes != nullptr)
    emitAttributes(compiler, classInfo->classAttributes);
  else
    emitInstruction(compiler, CODE_NULL);
  if (classInfo->methodAttributes != nullptr)
    emitAttributeMethods(compiler, classInfo->methodAttributes);
  else
    emitInstruction(compiler, CODE_NULL);
  callMethod(compiler, 2, "new(_,_)", 8);
}

// ---------------------------------------------------------------------------
// Classes

static int declareMethod(Compiler* compiler, const Signature* signature, const char* name, int length) {
  // Instance and static methods are checked separately, so both may share a signature.
  WrenVM* vm = compiler->parser->vm;
  int symbol = signatureSymbol(compiler, signature);
  ClassInfo* classInfo = compiler->enclosingClass;
  IntBuffer* methods = classInfo->inStatic ? &classInfo->staticMethods : &classInfo->methods;
  for (int i = 0; i < methods->count; i++) {
    if (methods->data[i] == symbol) {
      const char* staticPrefix = classInfo->inStatic ? "static " : "";
      error(compiler, "Class %s already defines a %smethod '%s'.", classInfo->name->value,
            staticPrefix, name);
      break;
    }
  }
  (void)length;
  wrenBufferWrite(vm, methods, symbol);
  return symbol;
}

static void defineMethod(Compiler* compiler, Variable classVariable, bool isStatic, int methodSymbol) {
  // Loaded again for every method: static-field locals may sit above it.
  loadVariable(compiler, classVariable);
  // The method body, a closure or a foreign name string, lies below the class on the stack.
  emitInstructionShort(compiler, isStatic ? CODE_METHOD_STATIC : CODE_METHOD_INSTANCE, methodSymbol);
}

// Compiles the static constructor: it creates the instance, calls the initializer symbol on it
// with the same argument count, and returns it.
static void createConstructor(Compiler* compiler, const Signature* signature, int initializerSymbol) {
  Compiler methodCompiler;
  initCompiler(&methodCompiler, compiler->parser, compiler, true);
  emitInstruction(&methodCompiler,
                  compiler->enclosingClass->isForeign ? CODE_FOREIGN_CONSTRUCT : CODE_CONSTRUCT);
  int arity = signature->arity > WREN_MAX_PARAMETERS ? WREN_MAX_PARAMETERS : signature->arity;
  emitInstructionShort(&methodCompiler, (Code)(CODE_CALL_0 + arity), initializerSymbol);
  emitInstruction(&methodCompiler, CODE_RETURN);
  endCompiler(&methodCompiler, "", 0);
}

static bool method(Compiler* compiler, Variable classVariable) {
  while (matchAttribute(compiler))
    continue;
  bool isForeign = matchToken(compiler, TokenType::Foreign);
  bool isStatic = matchToken(compiler, TokenType::Static);
  compiler->enclosingClass->inStatic = isStatic;

  SignatureFn signatureFn = ruleOf(compiler->parser->current.type)->signature;
  nextToken(compiler->parser);
  if (signatureFn == nullptr) {
    error(compiler, "Expect method definition.");
    return false;
  }

  Signature signature = signatureFromPreviousToken(compiler, SignatureKind::Getter);
  // Points at a local of this call, valid only while this method compiles; a bare super in the
  // body reads it.
  compiler->enclosingClass->signature = &signature;

  Compiler methodCompiler;
  initCompiler(&methodCompiler, compiler->parser, compiler, true);
  // Runs on the method's compiler so that parameters become its locals.
  signatureFn(&methodCompiler, &signature);
  methodCompiler.isInitializer = signature.kind == SignatureKind::Initializer;
  methodCompiler.fn->arity = signature.arity;
  if (isStatic && signature.kind == SignatureKind::Initializer)
    error(compiler, "A constructor cannot be static.");

  char fullSignature[WREN_MAX_METHOD_SIGNATURE + 1];
  int length;
  signatureToString(&signature, fullSignature, &length);
  copyMethodAttributes(compiler, isForeign, isStatic, fullSignature, length);
  int methodSymbol = declareMethod(compiler, &signature, fullSignature, length);

  // A foreign method loads its signature string in place of a closure.
  if (isForeign) {
    emitConstantLoad(compiler, wrenNewStringLength(compiler->parser->vm, fullSignature, (size_t)length));
    // The method compiler is abandoned: the host provides the body.
    compiler->parser->vm->compiler = methodCompiler.parent;
  } else {
    expectToken(compiler, TokenType::LeftBrace, "Expect '{' to begin method body.");
    finishBody(&methodCompiler);
    endCompiler(&methodCompiler, fullSignature, length);
  }
  defineMethod(compiler, classVariable, isStatic, methodSymbol);

  // A constructor defines two methods: the instance initializer "init new(_)", and a static
  // "new(_)" that constructs and then calls it.
  if (signature.kind == SignatureKind::Initializer) {
    signature.kind = SignatureKind::Method;
    int constructorSymbol = signatureSymbol(compiler, &signature);
    createConstructor(compiler, &signature, methodSymbol);
    defineMethod(compiler, classVariable, true, constructorSymbol);
  }
  return true;
}

static void classDefinition(Compiler* compiler, bool isForeign) {
  WrenVM* vm = compiler->parser->vm;
  Variable classVariable;
  // A class defined inside a block is a local variable.
  classVariable.scope = compiler->scopeDepth == -1 ? VariableScope::Module : VariableScope::Local;
  expectToken(compiler, TokenType::Name, "Expect variable name.");
  classVariable.index = declareVariable(compiler, nullptr);

  Value className = wrenNewStringLength(vm, compiler->parser->previous.start,
                                        (size_t)compiler->parser->previous.length);
  // The name stays reachable as a constant of this function: after an
  // earlier error no constants are added, so it is stored directly then
  // (the function is discarded anyway). Messages quote it.
  wrenPushTempRoot(vm, AS_OBJ(className));
  emitConstantLoad(compiler, className);
  if (compiler->parser->hasError)
    wrenBufferWrite(vm, &compiler->fn->constants, className);
  wrenPopTempRoot(vm);

  // The superclass expression is parsed at PREC_CALL, so it may be a name or a call chain; by
  // default it is Object.
  if (matchToken(compiler, TokenType::Is))
    parseWithPrecedence(compiler, PREC_CALL);
  else
    loadCoreVariable(compiler, "Object");

  int numFieldsInstruction = -1;
  if (isForeign)
    emitInstruction(compiler, CODE_FOREIGN_CLASS);
  else
    numFieldsInstruction = emitInstructionByte(compiler, CODE_CLASS, 255);

  storeDeclaredVariable(compiler, classVariable.index);
  // The class body is a scope, so static fields become its locals, and closeScope discards them at
  // the end.
  openScope(compiler);

  ClassInfo classInfo;
  classInfo.isForeign = isForeign;
  classInfo.name = AS_STRING(className);
  classInfo.classAttributes = nullptr;
  classInfo.methodAttributes = nullptr;
  classInfo.inStatic = false;
  classInfo.signature = nullptr;
  wrenBufferInit(&classInfo.fields);
  wrenBufferInit(&classInfo.methods);
  wrenBufferInit(&classInfo.staticMethods);
  compiler->enclosingClass = &classInfo;

  // Attributes read before the class move into its class attribute map.
  if (compiler->attributes->count > 0)
    classInfo.classAttributes = wrenNewEmptyMap(vm);
  copyAttributes(compiler, classInfo.classAttributes);

  expectToken(compiler, TokenType::LeftBrace, "Expect '{' after class declaration.");
  matchNewlines(compiler);
  while (!matchToken(compiler, TokenType::RightBrace)) {
    if (!method(compiler, classVariable))
      break;
    if (matchToken(compiler, TokenType::RightBrace))
      break;
    consumeLine(compiler, "Expect newline after definition in class.");
  }

  // When attributes were kept, the ClassAttributes object and the class are pushed, and
  // CODE_END_CLASS attaches them.
  if (classInfo.classAttributes != nullptr || classInfo.methodAttributes != nullptr) {
    emitClassAttributes(compiler, &classInfo);
    loadVariable(compiler, classVariable);
    emitInstruction(compiler, CODE_END_CLASS);
  }
  // The final field count, including fields first used in any method.
  if (!isForeign)
    compiler->fn->code.data[numFieldsInstruction] = (uint8_t)classInfo.fields.count;

  wrenSymbolTableClear(vm, &classInfo.fields);
  wrenBufferClear(vm, &classInfo.methods);
  wrenBufferClear(vm, &classInfo.staticMethods);
  compiler->enclosingClass = nullptr;
  closeScope(compiler);
}

// ---------------------------------------------------------------------------
// Definitions, imports, modules

static void variableDefinition(Compiler* compiler) {
  // Copied because the lookahead moves past it while the initializer is parsed.
  expectToken(compiler, TokenType::Name, "Expect variable name.");
  Token nameToken = compiler->parser->previous;
  if (matchToken(compiler, TokenType::Eq)) {
    skipNewlines(compiler);
    parseExpression(compiler);
  } else {
    emitInstruction(compiler, CODE_NULL);
  }
  // Declared only now, so a local is not in scope in its own initializer.
  int symbol = declareVariable(compiler, &nameToken);
  storeDeclaredVariable(compiler, symbol);
  skipSemicolon(compiler);
}

// The import of the module runs first and its result is popped; then each imported name is fetched
// by its string constant.
static void import_(Compiler* compiler) {
  WrenVM* vm = compiler->parser->vm;
  skipNewlines(compiler);
  expectToken(compiler, TokenType::String, "Expect a string after 'import'.");
  int moduleConstant = addConstant(compiler, compiler->parser->previous.value);
  emitInstructionShort(compiler, CODE_IMPORT_MODULE, moduleConstant);
  emitInstruction(compiler, CODE_POP);

  // Each name declares a variable under its own name, or under the name after 'as'.
  if (matchToken(compiler, TokenType::For)) {
    do {
      skipNewlines(compiler);
      expectToken(compiler, TokenType::Name, "Expect variable name.");
      Token sourceToken = compiler->parser->previous;
      int sourceConstant =
          addConstant(compiler, wrenNewStringLength(vm, sourceToken.start, (size_t)sourceToken.length));
      int slot;
      if (matchToken(compiler, TokenType::As)) {
        expectToken(compiler, TokenType::Name, "Expect variable name.");
        slot = declareVariable(compiler, nullptr);
      } else {
        slot = declareVariable(compiler, &sourceToken);
      }
      emitInstructionShort(compiler, CODE_IMPORT_VARIABLE, sourceConstant);
      storeDeclaredVariable(compiler, slot);
    } while (matchToken(compiler, TokenType::Comma));
  }
  skipSemicolon(compiler);
}

static void definition(Compiler* compiler) {
  // Attributes may precede only a class or a method.
  while (matchAttribute(compiler))
    continue;
  if (matchToken(compiler, TokenType::Foreign)) {
    expectToken(compiler, TokenType::Class, "Expect 'class' after 'foreign'.");
    classDefinition(compiler, true);
    return;
  }
  if (matchToken(compiler, TokenType::Class)) {
    classDefinition(compiler, false);
    return;
  }
  // Stray attributes are reported and dropped, so they cannot attach to a later class.
  if (compiler->numAttributes > 0) {
    error(compiler, "Attributes can only specified before a class or a method");
    wrenMapClear(compiler->parser->vm, compiler->attributes);
    compiler->numAttributes = 0;
  }
  if (matchToken(compiler, TokenType::Var))
    variableDefinition(compiler);
  else if (matchToken(compiler, TokenType::Import))
    import_(compiler);
  else
    statement(compiler);
}

// Compiles either one expression or a module of newline-separated definitions. It then reports
// every variable used in the module but never defined.
ObjFn* wrenCompile(WrenVM* vm, ObjModule* module, const char* source, bool isExpression, bool printErrors) {
  if (std::strncmp(source, "\xEF\xBB\xBF", 3) == 0)
    source += 3;

  Parser parser;
  parser.vm = vm;
  parser.module = module;
  parser.source = source;
  parser.tokenStart = source;
  parser.currentChar = source;
  parser.currentLine = 1;
  parser.numParens = 0;
  parser.printErrors = printErrors;
  parser.hasError = false;
  parser.depth = 0;
  parser.abandoned = false;
  parser.next.type = TokenType::Error;
  parser.next.start = source;
  parser.next.length = 0;
  parser.next.line = 0;
  parser.next.value = UNDEFINED_VAL;
  parser.current = parser.next;
  parser.previous = parser.next;

  // Only variables added by this compilation are checked at the end.
  int numExistingVariables = module->variables.count;

  // The compiler is set up before the first token is read: token values are
  // strings, and they are roots only through the compiler chain.
  Compiler compiler;
  initCompiler(&compiler, &parser, nullptr, false);
  // Fills both current and next, the two-token lookahead.
  nextToken(&parser);
  nextToken(&parser);
  skipNewlines(&compiler);

  // An expression compiles without CODE_END_MODULE, and its value is returned.
  if (isExpression) {
    parseExpression(&compiler);
    expectToken(&compiler, TokenType::Eof, "Expect end of expression.");
  } else {
    while (!matchToken(&compiler, TokenType::Eof)) {
      definition(&compiler);
      if (!matchNewlines(&compiler)) {
        expectToken(&compiler, TokenType::Eof, "Expect end of file.");
        break;
      }
    }
    emitInstruction(&compiler, CODE_END_MODULE);
  }
  emitInstruction(&compiler, CODE_RETURN);

  // Implicitly declared variables that were never defined.
  for (int i = numExistingVariables; i < module->variables.count; i++) {
    // A variable still holding a Num was only implicitly declared, and the Num is the line of its
    // first use.
    if (IS_NUM(module->variables.data[i])) {
      // Fakes the previous token so that error() labels the message with the variable's name and
      // line.
      parser.previous.type = TokenType::Name;
      parser.previous.start = module->variableNames.data[i]->value;
      parser.previous.length = (int)module->variableNames.data[i]->length;
      parser.previous.line = (int)AS_NUM(module->variables.data[i]);
      error(&compiler, "Variable is used but not defined.");
    }
  }
  // Answers null if any error was reported.
  return endCompiler(&compiler, "(script)", 8);
}
