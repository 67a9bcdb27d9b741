/* Reads and presses what a setup's windows show, for the installer's check
 * under Wine. Never shipped.
 *
 *   window_driver wait <title> <text> [seconds]
 *     waits (60 s unless given) until a shown top-level window whose title
 *     holds <title> shows <text> (in its title or any control), then prints
 *     the texts of that window, one a line (exit 0); else prints what the
 *     windows of that title showed last (exit 1).
 *   window_driver press <title> <button> [seconds]
 *     waits until such a window has an enabled button reading <button>
 *     (its "&" marks left out) and clicks it (exit 0; 1 when none came). */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#define MAX_TEXTS 256

struct Texts {
  int count;
  wchar_t text[MAX_TEXTS][512];
  HWND window[MAX_TEXTS];
};

struct Search {
  const wchar_t* title;
  HWND found[64];
  int count;
};

static BOOL CALLBACK AddTop(HWND w, LPARAM p) {
  struct Search* s = (struct Search*)p;
  wchar_t title[512];
  if (!IsWindowVisible(w) || !GetWindowTextW(w, title, 512)) return TRUE;
  if (wcsstr(title, s->title) && s->count < 64) s->found[s->count++] = w;
  return TRUE;
}

/* The text as it shows: without the "&" that marks a shortcut letter. */
static void Shown(const wchar_t* from, wchar_t* to, int size) {
  int n = 0;
  for (; *from && n < size - 1; ++from) {
    if (*from == L'&' && from[1] != L'&') continue;
    to[n++] = *from;
    if (*from == L'&') ++from;
  }
  to[n] = 0;
}

static void Add(struct Texts* t, HWND w) {
  wchar_t raw[512];
  if (t->count >= MAX_TEXTS || !IsWindowVisible(w)) return;
  if (!GetWindowTextW(w, raw, 512)) return;
  Shown(raw, t->text[t->count], 512);
  t->window[t->count++] = w;
}

static BOOL CALLBACK AddChild(HWND w, LPARAM p) {
  Add((struct Texts*)p, w);
  return TRUE;
}

static void Collect(HWND top, struct Texts* t) {
  t->count = 0;
  Add(t, top);
  EnumChildWindows(top, AddChild, (LPARAM)t);
}

static void Print(const struct Texts* t) {
  char line[2048];
  for (int i = 0; i < t->count; ++i) {
    WideCharToMultiByte(CP_UTF8, 0, t->text[i], -1, line, sizeof line, NULL, NULL);
    printf("%s\n", line);
  }
  fflush(stdout);
}

static int IsButton(HWND w) {
  wchar_t name[32];
  return GetClassNameW(w, name, 32) && _wcsicmp(name, L"Button") == 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: window_driver wait|press <title> <text> [seconds]\n");
    return 2;
  }
  int press = wcscmp(argv[1], L"press") == 0;
  int seconds = argc > 4 ? _wtoi(argv[4]) : 60;
  static struct Texts texts;
  for (int round = 0; round < seconds * 10; ++round) {
    struct Search search = {argv[2], {0}, 0};
    EnumWindows(AddTop, (LPARAM)&search);
    for (int i = 0; i < search.count; ++i) {
      Collect(search.found[i], &texts);
      for (int k = 0; k < texts.count; ++k) {
        if (press) {
          if (wcscmp(texts.text[k], argv[3]) == 0 && IsButton(texts.window[k]) &&
              IsWindowEnabled(texts.window[k])) {
            PostMessageW(texts.window[k], BM_CLICK, 0, 0);
            return 0;
          }
        } else if (wcsstr(texts.text[k], argv[3])) {
          Print(&texts);
          return 0;
        }
      }
    }
    Sleep(100);
  }
  struct Search search = {argv[2], {0}, 0};
  EnumWindows(AddTop, (LPARAM)&search);
  fprintf(stderr, "window_driver: %s \"%ls\" in no window titled \"%ls\"; they show:\n",
          press ? "no button" : "no text", argv[3], argv[2]);
  for (int i = 0; i < search.count; ++i) {
    Collect(search.found[i], &texts);
    Print(&texts);
  }
  return 1;
}
