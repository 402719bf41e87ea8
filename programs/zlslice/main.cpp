// zlslice: cuts the host's X and Y sections by the level list.
// Work in progress: the program frame is built on the channel layer.
int main() { return 0; }
