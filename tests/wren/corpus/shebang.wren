#!/usr/bin/env wren-run
// An interpreter line on line 1 is skipped like a comment.
System.print("ran")
