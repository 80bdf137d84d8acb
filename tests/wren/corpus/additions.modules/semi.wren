var Semi = "imported";
