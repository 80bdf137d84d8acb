var Nested = "nested module"
