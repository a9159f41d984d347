// Stands in for a command interpreter that fails: it prints nothing and ends
// with a status that is not 0, whatever it is asked to run.
int main() { return 7; }
