/*
 * One measured launch, read from the X server rather than from inside the page: starts a program,
 * waits until a heading's pixels are on the screen, then watches the whole process tree (the UI
 * process and the web, network and any other processes it started) for a quiet period and reports,
 * as one JSON object on stdout:
 *   paint_ms        from just before fork() to the first screen grab holding the heading;
 *   cpu_ms          CPU time of the tree during the quiet period after that paint;
 *   rss_kib/pss_kib resident and proportional memory of the tree at the end of the quiet period;
 *   pixels          heading pixels at the paint and at the end (to check the detection rule).
 *
 * "The heading is painted" means: at least --min-pixels pixels of the root window have exactly the
 * heading's colour. The root window is watched with XDamage, so a grab follows each repaint at
 * once instead of a polling interval later; a slow timer still grabs in case damage is coalesced.
 *
 * Usage: launch-probe --colour 333333 --min-pixels N [--quiet-ms 5000] [--timeout-ms 60000] -- prog args
 * Built by bench/run.sh (x11, xext, xdamage).
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxProcesses = 256 };
/* Without a damage event the screen is still grabbed this often: cheap insurance, coarse enough to
   cost the measured programs next to nothing. */
static const int kFallbackGrabMs = 50;

typedef struct {
    pid_t pid;
    char name[32];
    long long cpu_ticks; /* utime + stime + cutime + cstime: reaped children's time stays counted */
    long rss_kib;
    long pss_kib;
} ProcessSample;

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_ms(double ms)
{
    struct timespec ts = {(time_t)(ms / 1e3), (long)((ms - (time_t)(ms / 1e3) * 1e3) * 1e6)};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) { }
}

/* Parses /proc/<pid>/stat; the command name may hold spaces and parentheses, so fields are counted
   from the last ')'. Returns 0 when the process is gone. */
static int read_stat(pid_t pid, pid_t* parent, char* name, size_t name_size, long long* ticks)
{
    char path[64];
    char text[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* file = fopen(path, "r");
    if (!file)
        return 0;
    size_t length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[length] = '\0';
    char* open = strchr(text, '(');
    char* close = strrchr(text, ')');
    if (!open || !close)
        return 0;
    if (name) {
        size_t n = (size_t)(close - open - 1);
        if (n >= name_size)
            n = name_size - 1;
        memcpy(name, open + 1, n);
        name[n] = '\0';
    }
    /* After ')': state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime */
    char state;
    int ppid;
    unsigned long long utime, stime;
    long long cutime, cstime;
    if (sscanf(close + 2, "%c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld", &state, &ppid, &utime,
               &stime, &cutime, &cstime)
        != 6)
        return 0;
    if (parent)
        *parent = ppid;
    if (ticks)
        *ticks = (long long)(utime + stime) + cutime + cstime;
    return 1;
}

/* The root and every process below it, found by walking parent links over all of /proc. */
static int process_tree(pid_t root, ProcessSample* out, int capacity)
{
    pid_t pids[4096];
    pid_t parents[4096];
    int all = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    struct dirent* entry;
    while ((entry = readdir(proc)) && all < 4096) {
        char* end;
        long pid = strtol(entry->d_name, &end, 10);
        if (*end || pid <= 0)
            continue;
        pid_t parent;
        if (read_stat((pid_t)pid, &parent, NULL, 0, NULL)) {
            pids[all] = (pid_t)pid;
            parents[all] = parent;
            ++all;
        }
    }
    closedir(proc);

    int count = 0;
    out[count++].pid = root;
    for (int scanned = 0; scanned < count; ++scanned)
        for (int i = 0; i < all && count < capacity; ++i)
            if (parents[i] == out[scanned].pid)
                out[count++].pid = pids[i];
    for (int i = 0; i < count; ++i) {
        out[i].cpu_ticks = 0;
        out[i].rss_kib = out[i].pss_kib = 0;
        out[i].name[0] = '\0';
        read_stat(out[i].pid, NULL, out[i].name, sizeof out[i].name, &out[i].cpu_ticks);
    }
    return count;
}

static void read_memory(ProcessSample* sample)
{
    char path[64];
    char line[256];
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", sample->pid);
    FILE* file = fopen(path, "r");
    if (!file)
        return;
    while (fgets(line, sizeof line, file)) {
        long value;
        if (sscanf(line, "Rss: %ld kB", &value) == 1)
            sample->rss_kib = value;
        else if (sscanf(line, "Pss: %ld kB", &value) == 1)
            sample->pss_kib = value;
    }
    fclose(file);
}

typedef struct {
    Display* display;
    Window root;
    XImage* image;
    XShmSegmentInfo shm;
    Damage damage;
    uint32_t colour;
} Watch;

static int open_screen(Watch* screen, uint32_t colour)
{
    /* A display that has just lost a client can refuse a connection for a moment. */
    for (int i = 0; i < 20 && !(screen->display = XOpenDisplay(NULL)); ++i)
        sleep_ms(100);
    if (!screen->display) {
        fprintf(stderr, "launch-probe: cannot open the display\n");
        return 0;
    }
    int unused;
    if (!XShmQueryExtension(screen->display) || !XDamageQueryExtension(screen->display, &unused, &unused)) {
        fprintf(stderr, "launch-probe: the X server lacks MIT-SHM or DAMAGE\n");
        return 0;
    }
    /* The measured program must not inherit the probe's connection. */
    fcntl(ConnectionNumber(screen->display), F_SETFD, FD_CLOEXEC);
    int number = DefaultScreen(screen->display);
    screen->root = RootWindow(screen->display, number);
    screen->colour = colour;
    screen->image = XShmCreateImage(screen->display, DefaultVisual(screen->display, number),
                                    (unsigned)DefaultDepth(screen->display, number), ZPixmap, NULL, &screen->shm,
                                    (unsigned)DisplayWidth(screen->display, number),
                                    (unsigned)DisplayHeight(screen->display, number));
    if (!screen->image || screen->image->bits_per_pixel != 32) {
        fprintf(stderr, "launch-probe: needs a 24- or 32-bit screen\n");
        return 0;
    }
    screen->shm.shmid
        = shmget(IPC_PRIVATE, (size_t)screen->image->bytes_per_line * screen->image->height, IPC_CREAT | 0600);
    screen->shm.shmaddr = screen->image->data = shmat(screen->shm.shmid, NULL, 0);
    screen->shm.readOnly = False;
    XShmAttach(screen->display, &screen->shm);
    /* Marked for removal now, so it goes away with the last detach however the probe ends. */
    shmctl(screen->shm.shmid, IPC_RMID, NULL);
    screen->damage = XDamageCreate(screen->display, screen->root, XDamageReportNonEmpty);
    XSync(screen->display, False);
    return 1;
}

static long heading_pixels(Watch* screen)
{
    if (!XShmGetImage(screen->display, screen->root, screen->image, 0, 0, AllPlanes))
        return -1;
    long count = 0;
    for (int y = 0; y < screen->image->height; ++y) {
        const uint32_t* row = (const uint32_t*)(screen->image->data + (size_t)y * screen->image->bytes_per_line);
        for (int x = 0; x < screen->image->width; ++x)
            count += (row[x] & 0xffffff) == screen->colour;
    }
    return count;
}

/* True when a damage event arrived (and the damage is cleared for the next one). */
static int wait_for_damage(Watch* screen, int timeout_ms)
{
    int damaged = 0;
    if (!XPending(screen->display)) {
        struct pollfd fd = {ConnectionNumber(screen->display), POLLIN, 0};
        poll(&fd, 1, timeout_ms);
    }
    while (XPending(screen->display)) {
        XEvent event;
        XNextEvent(screen->display, &event);
        damaged = 1;
    }
    if (damaged)
        XDamageSubtract(screen->display, screen->damage, None, None);
    return damaged;
}

static void stop_tree(pid_t child)
{
    ProcessSample tree[kMaxProcesses];
    int count = process_tree(child, tree, kMaxProcesses);
    kill(child, SIGTERM);
    for (int i = 0; i < 40 && waitpid(child, NULL, WNOHANG) == 0; ++i)
        sleep_ms(50);
    for (int i = 0; i < count; ++i)
        kill(tree[i].pid, SIGKILL);
    waitpid(child, NULL, 0);
}

int main(int argc, char** argv)
{
    uint32_t colour = 0x333333;
    long min_pixels = 100;
    double quiet_ms = 5000;
    double timeout_ms = 60000;
    int first = 1;
    for (; first < argc; ++first) {
        if (!strcmp(argv[first], "--")) {
            ++first;
            break;
        }
        if (first + 1 >= argc)
            break;
        if (!strcmp(argv[first], "--colour"))
            colour = (uint32_t)strtoul(argv[++first], NULL, 16);
        else if (!strcmp(argv[first], "--min-pixels"))
            min_pixels = strtol(argv[++first], NULL, 10);
        else if (!strcmp(argv[first], "--quiet-ms"))
            quiet_ms = strtod(argv[++first], NULL);
        else if (!strcmp(argv[first], "--timeout-ms"))
            timeout_ms = strtod(argv[++first], NULL);
        else
            break;
    }
    if (first >= argc) {
        fprintf(
            stderr,
            "usage: launch-probe --colour RRGGBB --min-pixels N [--quiet-ms MS] [--timeout-ms MS] -- program [args]\n");
        return 2;
    }

    Watch screen;
    if (!open_screen(&screen, colour))
        return 1;
    /* The previous launch's window can outlive its process by a moment, until the X server has
       handled the closed connection. */
    for (int i = 0; heading_pixels(&screen) >= min_pixels; ++i) {
        if (i == 100) {
            fprintf(stderr, "launch-probe: the heading's colour is on the screen before the launch\n");
            return 1;
        }
        sleep_ms(50);
    }

    double started = now_ms();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[first], argv + first);
        fprintf(stderr, "launch-probe: cannot run %s: %s\n", argv[first], strerror(errno));
        _exit(127);
    }

    long pixels = 0;
    double painted = 0;
    for (;;) {
        wait_for_damage(&screen, kFallbackGrabMs);
        /* A grab on every wake-up: damage says something changed, the timer covers coalescing. */
        pixels = heading_pixels(&screen);
        double at = now_ms();
        if (pixels >= min_pixels) {
            painted = at;
            break;
        }
        if (waitpid(child, NULL, WNOHANG) == child) {
            fprintf(stderr, "launch-probe: %s ended before its heading was painted\n", argv[first]);
            return 1;
        }
        if (at - started > timeout_ms) {
            fprintf(stderr, "launch-probe: no heading after %.0f ms (%ld of %ld pixels)\n", timeout_ms, pixels,
                    min_pixels);
            stop_tree(child);
            return 1;
        }
    }

    /* The quiet period: the probe itself sleeps, so it neither wakes nor grabs while the tree runs. */
    ProcessSample before[kMaxProcesses];
    int before_count = process_tree(child, before, kMaxProcesses);
    sleep_ms(quiet_ms);
    ProcessSample after[kMaxProcesses];
    int after_count = process_tree(child, after, kMaxProcesses);
    long settled_pixels = heading_pixels(&screen);

    long ticks_per_second = sysconf(_SC_CLK_TCK);
    long long cpu_ticks = 0;
    long rss = 0;
    long pss = 0;
    printf(
        "{\"paint_ms\": %.1f, \"pixels_at_paint\": %ld, \"pixels_settled\": %ld, \"quiet_ms\": %.0f, \"processes\": [",
        painted - started, pixels, settled_pixels, quiet_ms);
    for (int i = 0; i < after_count; ++i) {
        long long base = 0;
        for (int j = 0; j < before_count; ++j)
            if (before[j].pid == after[i].pid)
                base = before[j].cpu_ticks;
        long long used = after[i].cpu_ticks - base;
        read_memory(&after[i]);
        cpu_ticks += used;
        rss += after[i].rss_kib;
        pss += after[i].pss_kib;
        printf("%s{\"name\": \"%s\", \"cpu_ms\": %lld, \"rss_kib\": %ld, \"pss_kib\": %ld}", i ? ", " : "",
               after[i].name, used * 1000 / ticks_per_second, after[i].rss_kib, after[i].pss_kib);
    }
    printf("], \"cpu_ms\": %lld, \"rss_kib\": %ld, \"pss_kib\": %ld}\n", cpu_ticks * 1000 / ticks_per_second, rss, pss);
    fflush(stdout);
    stop_tree(child);
    XCloseDisplay(screen.display);
    return 0;
}
