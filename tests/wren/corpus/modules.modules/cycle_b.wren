var B = "b"
import "cycle_a" for A
System.print("b sees %(A)")
