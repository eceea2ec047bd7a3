/*
 * host.c - the smallest host program of the player library, in plain C.
 *
 * Reads a movie file, creates a player for it, hands it a 32-bit drawing
 * buffer of the movie's size, starts it and forces a few frame ticks as a
 * host's frame timer would, printing after each what changed on the
 * screen and a checksum of the picture. It builds against an installed tree:
 *
 *     cc host.c $(pkg-config --cflags --libs vok) -o host
 *
 * or with find_package(Vok) and target Vok::VokDLL_ppc.
 * Usage: host MOVIE [TICKS]   (prints one line per tick; exit 1 on failure)
 *        host MOVIE --pump MS  (plays in real time for MS milliseconds through
 *                               the library's message loop, VokPumpMessages,
 *                               and prints how many frames it drew)
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vok.h>

/* Reads the whole file into a malloc block; null when it cannot be read. */
static unsigned char* readFile(const char* path, long* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    unsigned char* bytes = NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (*size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
        bytes = malloc((size_t)*size);
        if (bytes != NULL && fread(bytes, 1, (size_t)*size, file) != (size_t)*size) {
            free(bytes);
            bytes = NULL;
        }
    }
    fclose(file);
    return bytes;
}

/* FNV-1a over the pixels, so that two hosts can compare pictures in one line. */
static uint32_t pictureChecksum(const uint32_t* pixels, size_t count) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < count; i++) {
        hash = (hash ^ pixels[i]) * 16777619u;
    }
    return hash;
}

/* Messages the library posts to the host (quit, open a URL...). */
static void onMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam, void* user) {
    (void)window;
    (void)wParam;
    (void)lParam;
    if (message == VOK_MSG_QUIT) *(int*)user = 1;
}

/* A host without a window system: the library's own message loop waits for
 * the next due timer, delivers the frame timer as event 0x900 (and the
 * download manager's timers, and finished loads), and hands posted
 * messages to onMessage. */
static int playInRealTime(VokPlayer* player, long milliseconds) {
    int quit = 0, frames = 0;
    VokSetMessageCallback(onMessage, &quit);
    for (long waited = 0; waited < milliseconds && !quit; waited += 10) {
        VokPumpMessages(10);
        int left, top, changedWidth, changedHeight;
        VokGetUpdateRect(player, &left, &top, &changedWidth, &changedHeight);
        if (changedWidth > 0 && changedHeight > 0) frames++;  /* copy that rectangle to the screen here */
    }
    VokSetMessageCallback(NULL, NULL);
    return frames;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: host MOVIE [TICKS] | host MOVIE --pump MS\n");
        return 2;
    }
    int pump = argc > 3 && argv[2][0] == '-' && argv[2][1] == '-' && argv[2][2] == 'p';
    int ticks = argc > 2 && !pump ? atoi(argv[2]) : 5;
    long size = 0;
    unsigned char* bytes = readFile(argv[1], &size);
    if (bytes == NULL) {
        fprintf(stderr, "host: cannot read %s\n", argv[1]);
        return 1;
    }
    /* A host without a window: no timer messages arrive, so the frame ticks
     * below are forced (param2 1) instead of waiting for the frame timer. */
    VokHostContext host = {0};
    VokPlayer* player = DllVokCreate(bytes, (int)size, 0, 0, &host);
    if (player == NULL) {
        fprintf(stderr, "host: %s is not a playable movie\n", argv[1]);
        free(bytes);
        return 1;
    }
    int width = 0, height = 0;
    VokGetSize(player, &width, &height);
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        fprintf(stderr, "host: unusable frame size %dx%d\n", width, height);
        VokClose(player);
        free(bytes);
        return 1;
    }
    size_t count = (size_t)width * (size_t)height;
    uint32_t* pixels = calloc(count, sizeof *pixels);
    if (pixels == NULL) {
        VokClose(player);
        free(bytes);
        return 1;
    }
    VokSetBuffer(player, width, height, width * 4, 32, pixels);
    VokPlay(player);
    printf("size %dx%d background %08x\n", width, height, (unsigned)VokGetBkColor(player));
    if (pump) {
        printf("drew %d changed pictures\n", playInRealTime(player, atol(argv[3])));
        ticks = 0;
    }
    for (int tick = 0; tick <= ticks; tick++) {
        if (tick > 0) VokHandleEvent(player, VOK_EVENT_FRAME_TICK, 0, 1);
        int left, top, changedWidth, changedHeight;
        VokGetUpdateRect(player, &left, &top, &changedWidth, &changedHeight);
        printf("tick %d: changed %d,%d %dx%d picture %08x\n", tick, left, top, changedWidth, changedHeight,
               (unsigned)pictureChecksum(pixels, count));
    }
    VokClose(player);
    free(pixels);
    free(bytes);
    return 0;
}
