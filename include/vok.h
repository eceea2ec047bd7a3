/*
 * vok.h - the public interface of the Vok player library (libVokDLL_ppc).
 *
 * A host hands the library one movie file ("VOK"/"VOZ" container or a plain
 * movie of version 5 or lower) in memory and drives the returned player
 * through the calls below: timer ticks, host events, a drawing buffer and the
 * changed rectangle to copy to the screen. Beside the player the library
 * exports a content database with its XML reader and utility functions.
 * Every export has C linkage.
 *
 * Wide text is UTF-16 (VokWideChar, 16-bit units) everywhere.
 * Memory the library hands to the host is freed with vokFree.
 */
#ifndef VOK_H
#define VOK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
typedef char16_t VokWideChar;
#else
#include <uchar.h>
typedef char16_t VokWideChar;
#endif

#if defined(__GNUC__)
#define VOK_API __attribute__((visibility("default")))
#else
#define VOK_API
#endif

/* ------------------------------------------------------------------------
 * Host context: a host-owned record whose address is the fifth argument of
 * DllVokCreate. Every slot is pointer-sized, so word N of the original
 * 32-bit layout is slot N on every host. The library reads the window,
 * the tune settings and the device-command slots, and writes the timer
 * period.
 * ---------------------------------------------------------------------- */
enum {
    VOK_HOST_WINDOW = 0,          /* host window: target of posted messages, owner of timers */
    VOK_HOST_STORE_PATH = 1,      /* wide path and base name of the object store file */
    VOK_HOST_VERSION_TEXT = 2,    /* wide version text reported as $version */
    VOK_HOST_CALL_NUMBER = 3,     /* wide number of the call in progress, 0 when none */
    VOK_HOST_MODULE = 4,          /* host module instance for dialog resources (unread: no dialogs) */
    VOK_HOST_MUTE = 7,            /* mute flag: tunes play silent */
    VOK_HOST_DEVICE_VOLUME = 8,   /* low 16 bits: device volume 0..65535 */
    VOK_HOST_TUNE_MESSAGE = 9,    /* message number for tune notifications (0: none posted) */
    VOK_HOST_TUNES_ENABLED = 10,  /* tunes enabled (0: no tune starts) */
    VOK_HOST_PLAYER_VOLUME = 11,  /* tune volume in percent, 0..100 */
    VOK_HOST_TIMER_PERIOD = 12,   /* frame timer period in ms (written by the library) */
    VOK_HOST_IN_CALL_DEFAULT = 15 /* default-in-call flag */
};
#define VOK_HOST_CONTEXT_SLOTS 16

typedef struct VokHostContext {
    uintptr_t slot[VOK_HOST_CONTEXT_SLOTS];
} VokHostContext;

/* Opaque player instance. */
typedef struct VokPlayer VokPlayer;

/* Event codes of VokHandleEvent. Pen and key events are taken (the pen
 * position is kept) but reach no buttons or scripts yet. */
enum {
    VOK_EVENT_PEN_DOWN = 0x400,
    VOK_EVENT_PEN_UP = 0x500,
    VOK_EVENT_PEN_MOVE = 0x600,
    VOK_EVENT_KEY_DOWN = 0x700,
    VOK_EVENT_KEY_UP = 0x800,
    VOK_EVENT_FRAME_TICK = 0x900,
    VOK_EVENT_TUNE_NOTIFY = 0xA00,
    VOK_EVENT_LOAD_COMPLETE = 0xB00,
    VOK_EVENT_MENU_FINISHED = 0xB01,
    VOK_EVENT_UPDATE_LIST = 0xB02
};

/* Messages posted to the host window. Payloads come from vokMalloc and
 * belong to the host, which frees them with vokFree. */
enum {
    VOK_MSG_QUIT = 1128,            /* the movie asked to quit */
    VOK_MSG_COMMAND = 273,          /* wParam 40025: rotate the screen */
    VOK_MSG_FULL_SCREEN = 1141,     /* wParam 1 full screen, 0 windowed */
    VOK_MSG_SOFT_KEYS = 1142,       /* wParam 0: lParam points at two UTF-16 label
                                       pointers (each and the pair freed by the host);
                                       wParam 1: labels reset */
    VOK_MSG_OPEN_URL = 1143         /* wParam: the address (a copy), or 0 */
};
#define VOK_CMD_ROTATE 40025
#define VOK_FRAME_TIMER_ID 101

/* Load completion record, the param2 of event 0xB00. */
typedef struct VokLoadCompletion {
    uint8_t* data;   /* received bytes; the library frees them with vokFree */
    uintptr_t length;
    uintptr_t slot;  /* pending-request slot of the action engine */
} VokLoadCompletion;

/* ---------------------------------- Player ------------------------------ */

/* Creates a player for the movie file in memory; null when it cannot be opened. */
VOK_API VokPlayer* DllVokCreate(const void* data, int size, uint32_t flags, uintptr_t userData,
                                VokHostContext* host);
/* Writes the movie's frame size in whole pixels; returns 1. */
VOK_API int VokGetSize(VokPlayer* player, int* width, int* height);
/* Hands the library the host's drawing buffer and redraws into it; returns 1. */
VOK_API int VokSetBuffer(VokPlayer* player, int width, int height, int bytesPerRow, int bitsPerPixel,
                         void* pixels);
/* Stops, unloads and frees the player; returns 0. */
VOK_API int VokClose(VokPlayer* player);
/* Runs pending actions and starts the frame timer; returns 1. */
VOK_API int VokPlay(VokPlayer* player);
/* Pauses, stops level 0 and its ring tone; returns 1. */
VOK_API int VokStop(VokPlayer* player);
/* Pauses playback, remembering the play state; returns 1. */
VOK_API int VokPause(VokPlayer* player);
/* Leaves the paused state; returns 1. */
VOK_API int VokResume(VokPlayer* player);
/* Restarts a paused movie from its first frame; returns 1. */
VOK_API int VokReplay(VokPlayer* player);
/* Delivers one host event (VOK_EVENT_*); the result depends on the code. */
VOK_API int VokHandleEvent(VokPlayer* player, int code, intptr_t param1, intptr_t param2);
/* Writes the changed rectangle in pixels and resets it; returns 1. */
VOK_API int VokGetUpdateRect(VokPlayer* player, int* left, int* top, int* width, int* height);
/* Returns the background colour, red in bits 0-7 ... alpha in bits 24-31. */
VOK_API uint32_t VokGetBkColor(VokPlayer* player);
/* Sets quality 0 LOW, 1 MEDIUM, 2 HIGH and redraws when it changed; returns 1. */
VOK_API int VokSetQuality(VokPlayer* player, int quality);
/* Returns the user-data word given to DllVokCreate (player must be valid). */
VOK_API uintptr_t VokGetUserData(VokPlayer* player);
/* Returns the bytes of the tune of the movie's tune tag while it plays, or null. */
VOK_API const void* VokESoundGetData(VokPlayer* player, int* length);
/* Returns the bytes of the last tune handed to the device tune player, or null. */
VOK_API const void* VokSoundGetData(int* length);
/* Forwards the volume words to the device ring-tone player; returns 1. */
VOK_API int SetPlayerVolume(int volume, ...);
/* Writes the volume of the current device sound profile; returns 1. */
VOK_API int GetPlayerVolume(int* volume);
/* Returns description line 1-4 (selectors 1, 3, 2, 4) of a movie file as a
 * new wide string (free with vokFree), or null. */
VOK_API VokWideChar* VokGetDescription(const void* data, int size, int selector);
/* Sets the script limits: an action run stops after runLimitMs milliseconds
 * (an action count on a fake clock) and action runs stop while scripts hold
 * more than memoryBytes; 0 keeps the default (2000 ms, 64 MB). Returns 1, or
 * 0 when the player runs no scripts. */
VOK_API int VokSetScriptLimits(VokPlayer* player, uint32_t runLimitMs, uint32_t memoryBytes);

/* --------------------------------- Utilities ---------------------------- */

/* Allocates from the library heap. */
VOK_API void* vokMalloc(size_t size);
/* Frees a block from vokMalloc or vokRealloc. */
VOK_API void vokFree(void* pointer);
/* Resizes a block like realloc. */
VOK_API void* vokRealloc(void* pointer, size_t size);
/* Fills count bytes with value; returns the pointer. */
VOK_API void* vokMemset(void* pointer, int value, size_t count);
/* Fills count bytes with 0; returns the pointer. */
VOK_API void* vokZeroMem(void* pointer, size_t count);
/* Copies count bytes (ranges must not overlap); returns the destination. */
VOK_API void* vokMemCpy(void* destination, const void* source, size_t count);
/* Length of a byte string. */
VOK_API size_t vokStrlen(const char* text);
/* Copies a byte string with its terminator; returns the destination. */
VOK_API char* vokStrCpy(char* destination, const char* source);
/* Appends a byte string; returns the destination. */
VOK_API char* vokStrCat(char* destination, const char* source);
/* Compares byte strings. */
VOK_API int vokStrCmp(const char* a, const char* b);
/* Compares byte strings ignoring ASCII letter case. */
VOK_API int vokStrICmp(const char* a, const char* b);
/* Returns a vokMalloc copy of a byte string, or null. */
VOK_API char* vokStrDup(const char* text);
/* Returns the first occurrence of needle in haystack, or null. */
VOK_API char* vokStrStr(const char* haystack, const char* needle);
/* Returns the first occurrence of a byte, or null. */
VOK_API char* vokStrChr(const char* text, int character);
/* Length of a wide string in units. */
VOK_API size_t vokWcslen(const VokWideChar* text);
/* Compares wide strings by unsigned unit value: -1, 0 or 1. */
VOK_API int vokWcscmp(const VokWideChar* a, const VokWideChar* b);
/* Compares wide strings ignoring letter case. */
VOK_API int vokWcsicmp(const VokWideChar* a, const VokWideChar* b);
/* Returns the first occurrence of a unit, or null. */
VOK_API VokWideChar* vokWcschr(const VokWideChar* text, VokWideChar character);
/* Returns a vokMalloc copy of a wide string, or null. */
VOK_API VokWideChar* vokWcsdup(const VokWideChar* text);
/* Copies at most count units, padding the rest with zeros. */
VOK_API VokWideChar* vokWcsncpy(VokWideChar* destination, const VokWideChar* source, size_t count);
/* Converts system code page text (UTF-8 here) to UTF-16; writes the unit
 * count back through capacity and a terminator after the units. */
VOK_API int vokAnsiToWide(const char* source, int sourceLength, VokWideChar* destination, int* capacity);
/* Kills the frame timer of the host window, if one runs. */
VOK_API void vokKillTimer(void);
/* Writes the Base64 text of the input and a NUL. */
VOK_API void Base64Encode(const unsigned char* input, int length, char* output);
/* Stores a new 41-byte lower-case hex SHA-1 string in *digest; returns 1, or 0. */
VOK_API int GetDataDigest(const char* data, int length, char** digest);

/* ------------------------------ Content database ------------------------ */

/* The database handle of DllGetCDB, and an element node of an XML tree
 * (folders, records and the trees of Xml_LoadXmlData). Results are 1 for
 * success, 0 for failure, 2 when a name is already in use; returned strings
 * point into the tree and are not freed by the caller. */
typedef struct VokCDB VokCDB;
typedef struct VokXmlNode VokXmlNode;

/* Opens the database (loading and saving its files); null when memory runs out. */
VOK_API VokCDB* DllGetCDB(void);
/* Destroys both trees and the handle without saving. */
VOK_API int FreeCDB(VokCDB* cdb);
/* Writes the download tree to download.db (or, with the save-target flag, the preinstall tree to preload.db). */
VOK_API int SaveCDBToDB(VokCDB* cdb);
/* Inserts every "animation" of a UTF-8 XML description into the download root. */
VOK_API int AddCDBRec(VokCDB* cdb, const char* text, int length);
/* Reads a setting: 1 whenever the settings element exists; *out set only when the key has text. */
VOK_API int GetCDBSetString(VokCDB* cdb, const VokWideChar* key, const VokWideChar** out);
/* Reads a setting as a decimal integer; 1 when the key exists and has text. */
VOK_API int GetCDBSetInt(VokCDB* cdb, const VokWideChar* key, int* out);
/* Stores a setting (unchanged when equal ignoring case) and saves. */
VOK_API int SetCDBSetString(VokCDB* cdb, const VokWideChar* key, const VokWideChar* value);
/* Stores a non-negative integer setting and saves. */
VOK_API int SetCDBSetInt(VokCDB* cdb, const VokWideChar* key, int value);
/* Removes a setting and saves. */
VOK_API int RemoveCDBSet(VokCDB* cdb, const VokWideChar* key);
/* The root folder of the download tree. */
VOK_API VokXmlNode* GetCDBDownloadFolder(VokCDB* cdb);
/* The root folder of the preinstall tree. */
VOK_API VokXmlNode* GetCDBPreInstallFolder(VokCDB* cdb);
/* The parent of a folder; null for the download root. */
VOK_API VokXmlNode* GetCDBFolderParent(VokCDB* cdb, VokXmlNode* folder);
/* Number of direct subfolders. */
VOK_API int GetCDBFolderCount(VokCDB* cdb, VokXmlNode* folder);
/* Number of direct records. */
VOK_API int GetCDBFileCount(VokCDB* cdb, VokXmlNode* folder);
/* The index-th direct subfolder, or null. */
VOK_API VokXmlNode* GetCDBFolderFromIndex(VokCDB* cdb, VokXmlNode* folder, int index);
/* The folder's title. */
VOK_API int GetCDBFolderName(VokCDB* cdb, VokXmlNode* folder, const VokWideChar** out);
/* Creates a subfolder as the first child of parent (2 when the title is taken) and saves. */
VOK_API int CreateCDBFolder(VokCDB* cdb, VokXmlNode* parent, const VokWideChar* name);
/* Removes a subfolder with everything under it, deleting the records' content files, and saves. */
VOK_API int RemoveCDBFolder(VokCDB* cdb, VokXmlNode* parent, int index);
/* Moves a subfolder to be the first child of dstParent and saves. */
VOK_API int MoveCDBFolder(VokCDB* cdb, VokXmlNode* srcParent, int index, VokXmlNode* dstParent, int dstIndex);
/* Renames a folder (2 when a sibling has the title) and saves. */
VOK_API int SetCDBFolderNewName(VokCDB* cdb, VokXmlNode* folder, const VokWideChar* name);
/* A record field by number 1..16; *out set to null first. */
VOK_API int GetCDBFileString(VokCDB* cdb, VokXmlNode* folder, int index, int fieldNumber, const VokWideChar** out);
/* A record field by number 1..16 as an integer; *out set to 0 first. */
VOK_API int GetCDBFileInt(VokCDB* cdb, VokXmlNode* folder, int index, int fieldNumber, int* out);
/* A record field by key; *out set to null first. */
VOK_API int GetRecString(VokCDB* cdb, VokXmlNode* folder, int index, const VokWideChar* key, const VokWideChar** out);
/* A record field by key as an integer; *out set to 0 first. */
VOK_API int GetRecInt(VokCDB* cdb, VokXmlNode* folder, int index, const VokWideChar* key, int* out);
/* Stores a record field and saves the file the saving rule picks. */
VOK_API int SetRecString(VokCDB* cdb, VokXmlNode* folder, int index, const VokWideChar* key, const VokWideChar* value);
/* Stores a record field as decimal and saves the file the saving rule picks. */
VOK_API int SetRecInt(VokCDB* cdb, VokXmlNode* folder, int index, const VokWideChar* key, int value);
/* Renames a record (2 when another record of the folder has the title) and saves. */
VOK_API int SetCDBFileNewName(VokCDB* cdb, VokXmlNode* folder, int index, const VokWideChar* title);
/* Removes a record, deleting its content files, and saves. */
VOK_API int RemoveCDBFile(VokCDB* cdb, VokXmlNode* folder, int index);
/* Moves a record to be the first record of dstFolder and saves. */
VOK_API int MoveCDBFile(VokCDB* cdb, VokXmlNode* srcFolder, int index, VokXmlNode* dstFolder, int dstIndex);
/* Finds the record whose "filename" matches, searching subfolders first. */
VOK_API int GetCDBFolderAndIndexFromFolder(VokCDB* cdb, VokXmlNode* folder, const VokWideChar* filename,
                                           VokXmlNode** outFolder, int* outIndex);
/* Moves an "animation" element from an Xml_ tree into the download root and saves. */
VOK_API int MergeDownload(VokCDB* cdb, VokXmlNode* record);
/* Writes the device identity (15 to 255 units and a NUL); size is the buffer's capacity in units (256 when 0). */
VOK_API int vokCDBGetPhoneIMEI(VokWideChar* buffer, int size);

/* -------------------------------- XML reader ---------------------------- */

/* Parses UTF-16LE text into a new unnamed root; null only when memory runs out. */
VOK_API VokXmlNode* Xml_LoadXmlData(const void* data, int length);
/* Destroys a root and everything under it. */
VOK_API void Xml_DestroyXmlRootNode(VokXmlNode* root);
/* Depth-first search for an element by name (ignoring case), starting with node itself. */
VOK_API VokXmlNode* Xml_FindSubNode(VokXmlNode* node, const VokWideChar* name);
/* Sets *out to the node's text; 1 when it has one. context must be non-null. */
VOK_API int Xml_GetNodeText(VokXmlNode* context, VokXmlNode* node, const VokWideChar** out);
/* Appends to parent a new element holding one text node. */
VOK_API int Xml_AddNodeText(VokXmlNode* context, VokXmlNode* parent, const VokWideChar* name, const VokWideChar* text);

/* ----------------------------- Download manager ------------------------- */

/* A download manager: queues HTTP(S) or file requests and runs them one at
 * a time on worker threads, watched by a 100 ms timer of the library's
 * message loop (VokPumpMessages). Every event but 114 reaches the callback
 * on the thread that pumps the messages; 114 comes from the worker. */
typedef struct VokHttpManager VokHttpManager;

/* One request; AddRequest keeps a deep copy. Absent optional texts are null. */
typedef struct VokHttpRequest {
    const VokWideChar* url;          /* required: http://, https:// or file:// */
    const VokWideChar* proxyHost;    /* optional */
    const VokWideChar* proxyPort;    /* optional; "80" when absent */
    const VokWideChar* userAgent;
    const VokWideChar* verb;         /* "GET", "POST"...; GET when null */
    const VokWideChar* extraHeaders; /* optional header lines separated by CR LF */
    const uint8_t* body;             /* optional, sent after the headers */
    int32_t bodyLength;
    int32_t connectTimeoutMs;        /* 0 means 60000 */
    int32_t readTimeoutMs;           /* per chunk; 0 means 30000 */
    int32_t userData;                /* handed back with every event */
} VokHttpRequest;

/* Callback events (param1, param2): */
enum {
    VOK_HTTP_DIALLING = 101,        /* dialling has started */
    VOK_HTTP_CONNECTED = 104,       /* the data connection is up */
    VOK_HTTP_DIAL_FAILED = 105,     /* no data connection; the timer stops */
    VOK_HTTP_DIAL_TIMED_OUT = 108,  /* the connection budget ran out; the timer stops */
    VOK_HTTP_SENDING = 110,         /* (user data, 0) the request is connecting */
    VOK_HTTP_HEADERS = 111,         /* (user data, 0) headers arrived; return 1 to skip the body */
    VOK_HTTP_SEND_FAILED = 112,     /* (user data, 0) connecting or sending failed */
    VOK_HTTP_SEND_TIMED_OUT = 113,  /* (user data, 0) the connect time-out ran out */
    VOK_HTTP_DATA = 114,            /* (bytes, count) a chunk of the body, on the worker thread;
                                       returning -1 ends the transfer as a read failure (115) */
    VOK_HTTP_READ_FAILED = 115,     /* (user data, 0) reading failed, or the body was short */
    VOK_HTTP_READ_TIMED_OUT = 116,  /* (user data, 0) one chunk took longer than the read time-out */
    VOK_HTTP_COMPLETE = 117         /* (user data, 0) the request is complete */
};
typedef int32_t (*VokHttpCallback)(VokHttpManager* manager, int32_t event, intptr_t param1, intptr_t param2,
                                   int32_t userData);

/* params: a flag word (unused), the connection time budget in ms, the owner
 * window. Returns a new manager that starts dialling, or null. */
VOK_API VokHttpManager* InitHttpDownload(const int32_t params[3], VokHttpCallback callback);
/* Queues a copy of the request (32 slots); 1, or 0 when it cannot. */
VOK_API int AddRequest(VokHttpManager* manager, const VokHttpRequest* request);
/* 1 when a request is queued after the current one. */
VOK_API int CheckExistentRequest(VokHttpManager* manager);
/* Information levels of QueryRequestInfo; OR the number flag for a 32-bit number. */
enum {
    VOK_QUERY_CONTENT_TYPE = 1,
    VOK_QUERY_CONTENT_LENGTH = 5,
    VOK_QUERY_STATUS_CODE = 19,
    VOK_QUERY_RAW_HEADERS = 21,      /* lines separated by NULs, an empty line last */
    VOK_QUERY_RAW_HEADERS_CRLF = 22,
    VOK_QUERY_FLAG_NUMBER = 0x20000000
};
/* Answers about the current response (valid from event 111 on) into buffer:
 * wide text, or a 32-bit number with the number flag. *bufferLength gives
 * the buffer's size in bytes and receives the bytes written (without the
 * terminator), or the size needed when it returns 0 for a short buffer. */
VOK_API int QueryRequestInfo(int32_t infoLevel, void* buffer, int32_t* bufferLength, int32_t* index);
/* Abandons the running request and drops the queue; 1 (0 for null). */
VOK_API int CancelRequest(VokHttpManager* manager);
/* Stops everything and frees the manager; no event arrives afterwards. */
VOK_API int CloseHttpDownload(VokHttpManager* manager);

/* ------------------------------- Message loop --------------------------- */

/* Receives the messages the library posts to the host window (quit, open
 * URL...). */
typedef void (*VokMessageCallback)(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                   void* user);
VOK_API void VokSetMessageCallback(VokMessageCallback callback, void* user);
/* Waits at most timeoutMs for the next due timer or posted message, then
 * delivers what is due: download timers, the frame timer of the current
 * player (as event 0x900), finished loads, and posted host messages to the
 * message callback. Returns how many it handled. */
VOK_API int VokPumpMessages(unsigned timeoutMs);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VOK_H */
