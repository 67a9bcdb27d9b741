/* A stand-in for the island program in the installer's check: it notes each
 * start with its arguments in the file named by OSKEL_STAND_IN_LOG and plays
 * the island's part in an upgrade. Started without arguments it "runs" (a
 * file beside the log says so); "--quit --wait" ends a running one (exit 0)
 * or finds none (exit 3), as the island answers the setup; with a file
 * "<log>.stuck" it does not end in time (exit 4). Never shipped. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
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
  if (argc == 1) {
    FILE* r = fopen(running, "w");
    if (r) fclose(r);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "--quit") == 0 && strcmp(argv[2], "--wait") == 0) {
    char stuck[MAX_PATH];
    snprintf(stuck, sizeof stuck, "%s.stuck", log);
    if (GetFileAttributesA(stuck) != INVALID_FILE_ATTRIBUTES) return 4;
    return DeleteFileA(running) ? 0 : 3;
  }
  return 0;
}
