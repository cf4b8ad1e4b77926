// The core calls the file layer through a declaration of its own: no include climbs, the link does.
int DownValue();

int UpValue() { return DownValue() + 1; }
