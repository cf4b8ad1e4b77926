// Returns the constant 1, so UpValue, which adds one, gives 2.
int DownValue() { return 1; }
