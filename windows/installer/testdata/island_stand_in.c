/* A stand-in for the island program in the installer's check: it notes each
 * start with its arguments in the file named by OSKEL_STAND_IN_LOG and plays
 * the island's part in an upgrade. Started without arguments or with
 * "--no-window" it "runs" (a file beside the log says so); "--quit --wait" ends a running one (exit
 * 0) or finds none (exit 3), as the island answers the setup; with a file
 * "<log>.stuck" it does not end in time (exit 4). As the settings program,
 * "--hold-window" is an open window: it runs (holding its program file)
 * until "--close" rings it (exit 0; 3 when no window is open), or for ever
 * while a file "<log>.window.stuck" is there. Never shipped. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* The check builds the older version's stand-in with a version of its own,
 * so that an upgrade that could not replace a file shows. */
#ifndef STAND_IN_VERSION
#define STAND_IN_VERSION "1.0.0"
#endif

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    puts(STAND_IN_VERSION);
    return 0;
  }
  const char* log = getenv("OSKEL_STAND_IN_LOG");
  if (!log || !*log) return 1;
  char running[MAX_PATH];
  snprintf(running, sizeof running, "%s.running", log);
  char self[MAX_PATH] = "";
  GetModuleFileNameA(NULL, self, sizeof self);
  FILE* f = fopen(log, "ab");
  if (!f) return 1;
  fprintf(f, "%s:", self);
  for (int i = 1; i < argc; ++i) fprintf(f, " %s", argv[i]);
  fprintf(f, "\n");
  fclose(f);
  if (argc == 1 || (argc == 2 && strcmp(argv[1], "--no-window") == 0)) {
    FILE* r = fopen(running, "w");
    if (r) fclose(r);
    return 0;
  }
  char window[MAX_PATH];
  snprintf(window, sizeof window, "%s.window", log);
  if (argc == 2 && strcmp(argv[1], "--hold-window") == 0) {
    FILE* w = fopen(window, "w");
    if (w) fclose(w);
    char stuck[MAX_PATH];
    snprintf(stuck, sizeof stuck, "%s.stuck", window);
    /* Ends by itself after ten minutes, should a check leave it behind. */
    for (int i = 0; i < 6000; ++i) {
      if (GetFileAttributesA(window) == INVALID_FILE_ATTRIBUTES &&
          GetFileAttributesA(stuck) == INVALID_FILE_ATTRIBUTES)
        return 0;
      Sleep(100);
    }
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--close") == 0) return DeleteFileA(window) ? 0 : 3;
  if (argc == 3 && strcmp(argv[1], "--quit") == 0 && strcmp(argv[2], "--wait") == 0) {
    char stuck[MAX_PATH];
    snprintf(stuck, sizeof stuck, "%s.stuck", log);
    if (GetFileAttributesA(stuck) != INVALID_FILE_ATTRIBUTES) return 4;
    return DeleteFileA(running) ? 0 : 3;
  }
  return 0;
}
