var A = "a"
import "cycle_b" for B
System.print("a sees %(B)")
