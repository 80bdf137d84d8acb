// A UTF-8 byte-order mark at the start of a source is skipped.
System.print("bom")
