// Carries the program's resources (config/windows/velmora.rc) for windows_platform_tests to read
// as a file. They are kept out of the test itself: the manifest switches a process's ANSI code
// page to UTF-8, which would hide any path that goes through a narrow Win32 call.
int main() { return 0; }
