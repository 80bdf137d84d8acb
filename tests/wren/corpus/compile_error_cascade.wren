// exit: 65
// One bad expression at module level: the follow-on errors the parser reports, then it stops at the first definition not ended by a newline.
var a = (1 + )
class A {}
