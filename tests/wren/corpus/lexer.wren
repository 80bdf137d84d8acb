// Lexer details: escapes (\u, \U, \x, \0 and the rest), raw strings and their trimming, nested block comments, numbers with suffixes, 0X, hex, and interpolation nesting.
System.print("\u00e9".bytes.toList)
System.print("\U0001F600".bytes.toList)
System.print("\U00110000".count)
System.print("\x41\x7a")
System.print("a\0b".bytes.toList)
System.print("\a\b\e\f\n\r\t\v".bytes.toList)
var raw = """
  hi
  """
System.print("[" + raw + "]")
System.print("[" + """""" + "]")
System.print("""a\nb%(c)""".count)
System.print("""
line one
  line two
""")
/* a /* nested */ comment */
System.print(0x10 + 0xff)
System.print(1.5f + 2L)
System.print(1e2 + 1E-1)
System.print(1.abs)
var n = 3
System.print("a %(n) b %("c%(n + 1)d") e")
System.print("%(1)%(2)")
System.print("tail %( [1, 2].map {|x| x * 2 }.toList )")
// a line comment at the very end
