/* Pings an X11 window as a window manager does (_NET_WM_PING) and prints how long each answer
 * took. A window whose program does not answer within a few seconds is what desktops call
 * hung. Usage: wm_ping WINDOW INTERVAL_MS SECONDS (SIGINT or SIGTERM end it early)
 * First "start <CLOCK_MONOTONIC seconds> <CLOCK_REALTIME seconds>", then one line per ping: "<seconds since start>
 * <answer time in ms>" ("-" when none came before the end), then a summary line. Build: cc -O2 wm_ping.c -lX11 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t stopped = 0;

static void stop(int signal) {
    (void)signal;
    stopped = 1;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: wm_ping WINDOW INTERVAL_MS SECONDS\n");
        return 2;
    }
    const Window window = strtoul(argv[1], NULL, 0);
    const double interval = atof(argv[2]) / 1000;
    const double duration = atof(argv[3]);
    signal(SIGINT, stop);
    signal(SIGTERM, stop);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "wm_ping: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    /* The answer goes to the root window, for the clients that select structure events there
     * (Qt sends it with StructureNotify and SubstructureRedirect). */
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);

    const long most = (long)(duration / interval) + 2;
    double* sent = calloc(most, sizeof *sent);
    double* answer = calloc(most, sizeof *answer);
    long count = 0;
    const double start = now();
    double next = start;
    /* To line up with other records: the start on CLOCK_MONOTONIC and on CLOCK_REALTIME. */
    struct timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    printf("start %.3f %.3f\n", start, real.tv_sec + real.tv_nsec / 1e9);
    double end = 0; /* once stopped: half a second more for the last answers, nothing sent */
    for (;;) {
        if (end == 0 && (stopped || now() - start >= duration))
            end = now() + 0.5;
        if (end != 0 && now() >= end)
            break;
        if (end == 0 && now() >= next && count < most) {
            XEvent e;
            memset(&e, 0, sizeof e);
            e.xclient.type = ClientMessage;
            e.xclient.window = window;
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = ping;
            e.xclient.data.l[1] = count + 1; /* stands for the time stamp; tells the answers apart */
            e.xclient.data.l[2] = window;
            sent[count++] = now();
            XSendEvent(display, window, False, NoEventMask, &e);
            XFlush(display);
            next += interval;
        }
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == ClientMessage && e.xclient.window == root &&
                (Atom)e.xclient.data.l[0] == ping) {
                const long n = e.xclient.data.l[1] - 1;
                if (n >= 0 && n < count && answer[n] == 0)
                    answer[n] = now() - sent[n];
            }
        }
        struct pollfd p = {ConnectionNumber(display), POLLIN, 0};
        double wait = (end != 0 ? end : next) - now();
        if (wait < 0)
            wait = 0;
        poll(&p, 1, (int)(wait * 1000) + 1);
    }
    double* answered = calloc(count + 1, sizeof *answered);
    long n = 0, late = 0, missing = 0;
    for (long i = 0; i < count; ++i) {
        if (answer[i] == 0) {
            printf("%.2f -\n", sent[i] - start);
            ++missing;
            continue;
        }
        printf("%.2f %.1f\n", sent[i] - start, answer[i] * 1000);
        answered[n++] = answer[i];
        late += answer[i] > 0.2;
    }
    qsort(answered, n, sizeof *answered, compare);
    printf("pings %ld, answered %ld, median %.1f ms, 99th %.1f ms, longest %.1f ms, over 200 ms %ld, "
           "unanswered %ld\n",
           count, n, n ? answered[n / 2] * 1000 : 0, n ? answered[(n * 99) / 100] * 1000 : 0,
           n ? answered[n - 1] * 1000 : 0, late, missing);
    XCloseDisplay(display);
    return 0;
}
