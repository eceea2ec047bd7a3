#!/usr/bin/env python3
"""Writes src/sound/mpeg_tables.cpp: the constant tables of the MPEG audio
decoder (Huffman lookup tables, power tables, filter-bank constants), all as
integers so the decoder itself never touches floating point.

Run from the repository root: python3 tools/make_mpeg_tables.py
The Huffman code tables below are checked for prefix-freedom and completeness
before anything is written.
"""
import math, sys

# --- Layer III Huffman code tables: code words and lengths, row-major [x][y].
HUFF = {}
HUFF[1] = (2, [1, 1, 1, 0], [1, 3, 2, 3])
HUFF[2] = (3, [1, 2, 1, 3, 1, 1, 3, 2, 0], [1, 3, 6, 3, 3, 5, 5, 5, 6])
HUFF[3] = (3, [3, 2, 1, 1, 1, 1, 3, 2, 0], [2, 2, 6, 3, 2, 5, 5, 5, 6])
HUFF[5] = (4, [1, 2, 6, 5, 3, 1, 4, 4, 7, 5, 7, 1, 6, 1, 1, 0],
          [1, 3, 6, 7, 3, 3, 6, 7, 6, 6, 7, 8, 7, 6, 7, 8])
HUFF[6] = (4, [7, 3, 5, 1, 6, 2, 3, 2, 5, 4, 4, 1, 3, 3, 2, 0],
          [3, 3, 5, 7, 3, 2, 4, 5, 4, 4, 5, 6, 6, 5, 6, 7])
HUFF[7] = (6, [1, 2, 10, 19, 16, 10, 3, 3, 7, 10, 5, 3, 11, 4, 13, 17, 8, 4, 12, 11, 18, 15, 11, 2,
              7, 6, 9, 14, 3, 1, 6, 4, 5, 3, 2, 0],
          [1, 3, 6, 8, 8, 9, 3, 4, 6, 7, 7, 8, 6, 5, 7, 8, 8, 9, 7, 7, 8, 9, 9, 9,
           7, 7, 8, 9, 9, 10, 8, 8, 9, 10, 10, 10])
HUFF[8] = (6, [3, 4, 6, 18, 12, 5, 5, 1, 2, 16, 9, 3, 7, 3, 5, 14, 7, 3, 19, 17, 15, 13, 10, 4,
              13, 5, 8, 11, 5, 1, 12, 4, 4, 1, 1, 0],
          [2, 3, 6, 8, 8, 9, 3, 2, 4, 8, 8, 8, 6, 4, 6, 8, 8, 9, 8, 8, 8, 9, 9, 10,
           8, 7, 8, 9, 10, 10, 9, 8, 9, 9, 11, 11])
HUFF[9] = (6, [7, 5, 9, 14, 15, 7, 6, 4, 5, 5, 6, 7, 7, 6, 8, 8, 8, 5, 15, 6, 9, 10, 5, 1,
              11, 7, 9, 6, 4, 1, 14, 4, 6, 2, 6, 0],
          [3, 3, 5, 6, 8, 9, 3, 3, 4, 5, 6, 8, 4, 4, 5, 6, 7, 8, 6, 5, 6, 7, 7, 8,
           7, 6, 7, 7, 8, 9, 8, 7, 8, 8, 9, 9])
HUFF[10] = (8, [1, 2, 10, 23, 35, 30, 12, 17, 3, 3, 8, 12, 18, 21, 12, 7,
               11, 9, 15, 21, 32, 40, 19, 6, 14, 13, 22, 34, 46, 23, 18, 7,
               20, 19, 33, 47, 27, 22, 9, 3, 31, 22, 41, 26, 21, 20, 5, 3,
               14, 13, 10, 11, 16, 6, 5, 1, 9, 8, 7, 8, 4, 4, 2, 0],
           [1, 3, 6, 8, 9, 9, 9, 10, 3, 4, 6, 7, 8, 9, 8, 8,
            6, 6, 7, 8, 9, 10, 9, 9, 7, 7, 8, 9, 10, 10, 9, 10,
            8, 8, 9, 10, 10, 10, 10, 10, 9, 9, 10, 10, 11, 11, 10, 11,
            8, 8, 9, 10, 10, 10, 11, 11, 9, 8, 9, 10, 10, 11, 11, 11])
HUFF[11] = (8, [3, 4, 10, 24, 34, 33, 21, 15, 5, 3, 4, 10, 32, 17, 11, 10,
               11, 7, 13, 18, 30, 31, 20, 5, 25, 11, 19, 59, 27, 18, 12, 5,
               35, 33, 31, 58, 30, 16, 7, 5, 28, 26, 32, 19, 17, 15, 8, 14,
               14, 12, 9, 13, 14, 9, 4, 1, 11, 4, 6, 6, 6, 3, 2, 0],
           [2, 3, 5, 7, 8, 9, 8, 9, 3, 3, 4, 6, 8, 8, 7, 8,
            5, 5, 6, 7, 8, 9, 8, 8, 7, 6, 7, 9, 8, 10, 8, 9,
            8, 8, 8, 9, 9, 10, 9, 10, 8, 8, 9, 10, 10, 11, 10, 11,
            8, 7, 7, 8, 9, 10, 10, 10, 8, 7, 8, 9, 10, 10, 10, 10])
HUFF[12] = (8, [9, 6, 16, 33, 41, 39, 38, 26, 7, 5, 6, 9, 23, 16, 26, 11,
               17, 7, 11, 14, 21, 30, 10, 7, 17, 10, 15, 12, 18, 28, 14, 5,
               32, 13, 22, 19, 18, 16, 9, 5, 40, 17, 31, 29, 17, 13, 4, 2,
               27, 12, 11, 15, 10, 7, 4, 1, 27, 12, 8, 12, 6, 3, 1, 0],
           [4, 3, 5, 7, 8, 9, 9, 9, 3, 3, 4, 5, 7, 7, 8, 8,
            5, 4, 5, 6, 7, 8, 7, 8, 6, 5, 6, 6, 7, 8, 8, 8,
            7, 6, 7, 7, 8, 8, 8, 9, 8, 7, 8, 8, 8, 9, 8, 9,
            8, 7, 7, 8, 8, 9, 9, 10, 9, 8, 8, 9, 9, 9, 9, 10])
HUFF[13] = (16, [
    1, 5, 14, 21, 34, 51, 46, 71, 42, 52, 68, 52, 67, 44, 43, 19,
    3, 4, 12, 19, 31, 26, 44, 33, 31, 24, 32, 24, 31, 35, 22, 14,
    15, 13, 23, 36, 59, 49, 77, 65, 29, 40, 30, 40, 27, 33, 42, 16,
    22, 20, 37, 61, 56, 79, 73, 64, 43, 76, 56, 37, 26, 31, 25, 14,
    35, 16, 60, 57, 97, 75, 114, 91, 54, 73, 55, 41, 48, 53, 23, 24,
    58, 27, 50, 96, 76, 70, 93, 84, 77, 58, 79, 29, 74, 49, 41, 17,
    47, 45, 78, 74, 115, 94, 90, 79, 69, 83, 71, 50, 59, 38, 36, 15,
    72, 34, 56, 95, 92, 85, 91, 90, 86, 73, 77, 65, 51, 44, 43, 42,
    43, 20, 30, 44, 55, 78, 72, 87, 78, 61, 46, 54, 37, 30, 20, 16,
    53, 25, 41, 37, 44, 59, 54, 81, 66, 76, 57, 54, 37, 18, 39, 11,
    35, 33, 31, 57, 42, 82, 72, 80, 47, 58, 55, 21, 22, 26, 38, 22,
    53, 25, 23, 38, 70, 60, 51, 36, 55, 26, 34, 23, 27, 14, 9, 7,
    34, 32, 28, 39, 49, 75, 30, 52, 48, 40, 52, 28, 18, 17, 9, 5,
    45, 21, 34, 64, 56, 50, 49, 45, 31, 19, 12, 15, 10, 7, 6, 3,
    48, 23, 20, 39, 36, 35, 53, 21, 16, 23, 13, 10, 6, 1, 4, 2,
    16, 15, 17, 27, 25, 20, 29, 11, 17, 12, 16, 8, 1, 1, 0, 1], [
    1, 4, 6, 7, 8, 9, 9, 10, 9, 10, 11, 11, 12, 12, 13, 13,
    3, 4, 6, 7, 8, 8, 9, 9, 9, 9, 10, 10, 11, 12, 12, 12,
    6, 6, 7, 8, 9, 9, 10, 10, 9, 10, 10, 11, 11, 12, 13, 13,
    7, 7, 8, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 12, 13, 13,
    8, 7, 9, 9, 10, 10, 11, 11, 10, 11, 11, 12, 12, 13, 13, 14,
    9, 8, 9, 10, 10, 10, 11, 11, 11, 11, 12, 11, 13, 13, 14, 14,
    9, 9, 10, 10, 11, 11, 11, 11, 11, 12, 12, 12, 13, 13, 14, 14,
    10, 9, 10, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 14, 16, 16,
    9, 8, 9, 10, 10, 11, 11, 12, 12, 12, 12, 13, 13, 14, 15, 15,
    10, 9, 10, 10, 11, 11, 11, 13, 12, 13, 13, 14, 14, 14, 16, 15,
    10, 10, 10, 11, 11, 12, 12, 13, 12, 13, 14, 13, 14, 15, 16, 17,
    11, 10, 10, 11, 12, 12, 12, 12, 13, 13, 13, 14, 15, 15, 15, 16,
    11, 11, 11, 12, 12, 13, 12, 13, 14, 14, 15, 15, 15, 16, 16, 16,
    12, 11, 12, 13, 13, 13, 14, 14, 14, 14, 14, 15, 16, 15, 16, 16,
    13, 12, 12, 13, 13, 13, 15, 14, 14, 17, 15, 15, 15, 17, 16, 16,
    12, 12, 13, 14, 14, 14, 15, 14, 15, 15, 16, 16, 19, 18, 19, 16])
HUFF[15] = (16, [
    7, 12, 18, 53, 47, 76, 124, 108, 89, 123, 108, 119, 107, 81, 122, 63,
    13, 5, 16, 27, 46, 36, 61, 51, 42, 70, 52, 83, 65, 41, 59, 36,
    19, 17, 15, 24, 41, 34, 59, 48, 40, 64, 50, 78, 62, 80, 56, 33,
    29, 28, 25, 43, 39, 63, 55, 93, 76, 59, 93, 72, 54, 75, 50, 29,
    52, 22, 42, 40, 67, 57, 95, 79, 72, 57, 89, 69, 49, 66, 46, 27,
    77, 37, 35, 66, 58, 52, 91, 74, 62, 48, 79, 63, 90, 62, 40, 38,
    125, 32, 60, 56, 50, 92, 78, 65, 55, 87, 71, 51, 73, 51, 70, 30,
    109, 53, 49, 94, 88, 75, 66, 122, 91, 73, 56, 42, 64, 44, 21, 25,
    90, 43, 41, 77, 73, 63, 56, 92, 77, 66, 47, 67, 48, 53, 36, 20,
    71, 34, 67, 60, 58, 49, 88, 76, 67, 106, 71, 54, 38, 39, 23, 15,
    109, 53, 51, 47, 90, 82, 58, 57, 48, 72, 57, 41, 23, 27, 62, 9,
    86, 42, 40, 37, 70, 64, 52, 43, 70, 55, 42, 25, 29, 18, 11, 11,
    118, 68, 30, 55, 50, 46, 74, 65, 49, 39, 24, 16, 22, 13, 14, 7,
    91, 44, 39, 38, 34, 63, 52, 45, 31, 52, 28, 19, 14, 8, 9, 3,
    123, 60, 58, 53, 47, 43, 32, 22, 37, 24, 17, 12, 15, 10, 2, 1,
    71, 37, 34, 30, 28, 20, 17, 26, 21, 16, 10, 6, 8, 6, 2, 0], [
    3, 4, 5, 7, 7, 8, 9, 9, 9, 10, 10, 11, 11, 11, 12, 13,
    4, 3, 5, 6, 7, 7, 8, 8, 8, 9, 9, 10, 10, 10, 11, 11,
    5, 5, 5, 6, 7, 7, 8, 8, 8, 9, 9, 10, 10, 11, 11, 11,
    6, 6, 6, 7, 7, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11,
    7, 6, 7, 7, 8, 8, 9, 9, 9, 9, 10, 10, 10, 11, 11, 11,
    8, 7, 7, 8, 8, 8, 9, 9, 9, 9, 10, 10, 11, 11, 11, 12,
    9, 7, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 11, 11, 12, 12,
    9, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 10, 11, 11, 11, 12,
    9, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 12, 12, 12,
    9, 8, 9, 9, 9, 9, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12,
    10, 9, 9, 9, 10, 10, 10, 10, 10, 11, 11, 11, 11, 12, 13, 12,
    10, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 13,
    11, 10, 9, 10, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12, 13, 13,
    11, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 12, 13, 13,
    12, 11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 12, 13,
    12, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 13, 13, 13, 13])
HUFF[16] = (16, [
    1, 5, 14, 44, 74, 63, 110, 93, 172, 149, 138, 242, 225, 195, 376, 17,
    3, 4, 12, 20, 35, 62, 53, 47, 83, 75, 68, 119, 201, 107, 207, 9,
    15, 13, 23, 38, 67, 58, 103, 90, 161, 72, 127, 117, 110, 209, 206, 16,
    45, 21, 39, 69, 64, 114, 99, 87, 158, 140, 252, 212, 199, 387, 365, 26,
    75, 36, 68, 65, 115, 101, 179, 164, 155, 264, 246, 226, 395, 382, 362, 9,
    66, 30, 59, 56, 102, 185, 173, 265, 142, 253, 232, 400, 388, 378, 445, 16,
    111, 54, 52, 100, 184, 178, 160, 133, 257, 244, 228, 217, 385, 366, 715, 10,
    98, 48, 91, 88, 165, 157, 148, 261, 248, 407, 397, 372, 380, 889, 884, 8,
    85, 84, 81, 159, 156, 143, 260, 249, 427, 401, 392, 383, 727, 713, 708, 7,
    154, 76, 73, 141, 131, 256, 245, 426, 406, 394, 384, 735, 359, 710, 352, 11,
    139, 129, 67, 125, 247, 233, 229, 219, 393, 743, 737, 720, 885, 882, 439, 4,
    243, 120, 118, 115, 227, 223, 396, 746, 742, 736, 721, 712, 706, 223, 436, 6,
    202, 224, 222, 218, 216, 389, 386, 381, 364, 888, 443, 707, 440, 437, 1728, 4,
    747, 211, 210, 208, 370, 379, 734, 723, 714, 1735, 883, 877, 876, 3459, 865, 2,
    377, 369, 102, 187, 726, 722, 358, 711, 709, 866, 1734, 871, 3458, 870, 434, 0,
    12, 10, 7, 11, 10, 17, 11, 9, 13, 12, 10, 7, 5, 3, 1, 3], [
    1, 4, 6, 8, 9, 9, 10, 10, 11, 11, 11, 12, 12, 12, 13, 9,
    3, 4, 6, 7, 8, 9, 9, 9, 10, 10, 10, 11, 12, 11, 12, 8,
    6, 6, 7, 8, 9, 9, 10, 10, 11, 10, 11, 11, 11, 12, 12, 9,
    8, 7, 8, 9, 9, 10, 10, 10, 11, 11, 12, 12, 12, 13, 13, 10,
    9, 8, 9, 9, 10, 10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 9,
    9, 8, 9, 9, 10, 11, 11, 12, 11, 12, 12, 13, 13, 13, 14, 10,
    10, 9, 9, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 14, 10,
    10, 9, 10, 10, 11, 11, 11, 12, 12, 13, 13, 13, 13, 15, 15, 10,
    10, 10, 10, 11, 11, 11, 12, 12, 13, 13, 13, 13, 14, 14, 14, 10,
    11, 10, 10, 11, 11, 12, 12, 13, 13, 13, 13, 14, 13, 14, 13, 11,
    11, 11, 10, 11, 12, 12, 12, 12, 13, 14, 14, 14, 15, 15, 14, 10,
    12, 11, 11, 11, 12, 12, 13, 14, 14, 14, 14, 14, 14, 13, 14, 11,
    12, 12, 12, 12, 12, 13, 13, 13, 13, 15, 14, 14, 14, 14, 16, 11,
    14, 12, 12, 12, 13, 13, 14, 14, 14, 16, 15, 15, 15, 17, 15, 11,
    13, 13, 11, 12, 14, 14, 13, 14, 14, 15, 16, 15, 17, 15, 14, 11,
    9, 8, 8, 9, 9, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 8])
HUFF[24] = (16, [
    15, 13, 46, 80, 146, 262, 248, 434, 426, 669, 653, 649, 621, 517, 1032, 88,
    14, 12, 21, 38, 71, 130, 122, 216, 209, 198, 327, 345, 319, 297, 279, 42,
    47, 22, 41, 74, 68, 128, 120, 221, 207, 194, 182, 340, 315, 295, 541, 18,
    81, 39, 75, 70, 134, 125, 116, 220, 204, 190, 178, 325, 311, 293, 271, 16,
    147, 72, 69, 135, 127, 118, 112, 210, 200, 188, 352, 323, 306, 285, 540, 14,
    263, 66, 129, 126, 119, 114, 214, 202, 192, 180, 341, 317, 301, 281, 262, 12,
    249, 123, 121, 117, 113, 215, 206, 195, 185, 347, 330, 308, 291, 272, 520, 10,
    435, 115, 111, 109, 211, 203, 196, 187, 353, 332, 313, 298, 283, 531, 381, 17,
    427, 212, 208, 205, 201, 193, 186, 177, 169, 320, 303, 286, 268, 514, 377, 16,
    335, 199, 197, 191, 189, 181, 174, 333, 321, 305, 289, 275, 521, 379, 371, 11,
    668, 184, 183, 179, 175, 344, 331, 314, 304, 290, 277, 530, 383, 373, 366, 10,
    652, 346, 171, 168, 164, 318, 309, 299, 287, 276, 263, 513, 375, 368, 362, 6,
    648, 322, 316, 312, 307, 302, 292, 284, 269, 261, 512, 376, 370, 364, 359, 4,
    620, 300, 296, 294, 288, 282, 273, 266, 515, 380, 374, 369, 365, 361, 357, 2,
    1033, 280, 278, 274, 267, 264, 259, 382, 378, 372, 367, 363, 360, 358, 356, 0,
    43, 20, 19, 17, 15, 13, 11, 9, 7, 6, 4, 7, 5, 3, 1, 3], [
    4, 4, 6, 7, 8, 9, 9, 10, 10, 11, 11, 11, 11, 11, 12, 9,
    4, 4, 5, 6, 7, 8, 8, 9, 9, 9, 10, 10, 10, 10, 10, 8,
    6, 5, 6, 7, 7, 8, 8, 9, 9, 9, 9, 10, 10, 10, 11, 7,
    7, 6, 7, 7, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 7,
    8, 7, 7, 8, 8, 8, 8, 9, 9, 9, 10, 10, 10, 10, 11, 7,
    9, 7, 8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 10, 7,
    9, 8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 10, 11, 7,
    10, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 10, 11, 11, 8,
    10, 9, 9, 9, 9, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 8,
    10, 9, 9, 9, 9, 9, 9, 10, 10, 10, 10, 10, 11, 11, 11, 8,
    11, 9, 9, 9, 9, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 8,
    11, 10, 9, 9, 9, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 8,
    11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 8,
    11, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 8,
    12, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 11, 8,
    8, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 4])
# count1 tables: index v*8 + w*4 + x*2 + y
HUFF[32] = (16, [1, 5, 4, 5, 6, 5, 4, 4, 7, 3, 6, 0, 7, 2, 3, 1],
           [1, 4, 4, 5, 4, 6, 5, 6, 4, 5, 5, 6, 5, 6, 6, 6])
HUFF[33] = (16, [15 - i for i in range(16)], [4] * 16)


def check_code(number, codes, lengths):
    kraft = sum(2.0 ** -l for l in lengths)
    words = sorted((format(c, '0%db' % l) for c, l in zip(codes, lengths)), key=len)
    for c, l in zip(codes, lengths):
        if c >= (1 << l):
            sys.exit('table %d: code %d does not fit %d bits' % (number, c, l))
    seen = set()
    for w in words:
        for k in range(1, len(w) + 1):
            if w[:k] in seen:
                sys.exit('table %d: %s has prefix %s' % (number, w, w[:k]))
        seen.add(w)
    if abs(kraft - 1.0) > 1e-12:
        sys.exit('table %d: Kraft sum %r' % (number, kraft))


ROOT_BITS = 10
SUB_BITS = 6


def build_lookup(xsize, codes, lengths, quad):
    """Multi-level lookup. Entry: leaf = len << 8 | x << 4 | y (quad: len << 8 | value);
    link = 0x8000 | bits << 11 | offset (offset from the table start)."""
    symbols = []
    for index, (c, l) in enumerate(zip(codes, lengths)):
        value = index if quad else ((index // xsize) << 4) | (index % xsize)
        symbols.append((format(c, '0%db' % l), value))
    maxlen = max(lengths)
    out = []

    def fill(prefix, width):
        start = len(out)
        out.extend([None] * (1 << width))
        pending = []
        for i in range(1 << width):
            bits = format(i, '0%db' % width) if width else ''
            full = prefix + bits
            leaf = None
            longer = []
            for word, value in symbols:
                if not word.startswith(prefix):
                    continue
                rest = word[len(prefix):]
                if len(rest) <= width and bits.startswith(rest):
                    leaf = (len(rest), value)
                elif len(rest) > width and rest.startswith(bits):
                    longer.append(word)
            if leaf is not None:
                out[start + i] = (leaf[0] << 8) | leaf[1]
            else:
                assert longer, (prefix, bits)
                deepest = max(len(w) for w in longer) - len(full)
                pending.append((i, full, min(SUB_BITS, deepest)))
        for i, full, w in pending:
            offset = fill(full, w)
            assert offset < 2048 and w < 16
            out[start + i] = 0x8000 | (w << 11) | offset
        return start

    fill('', min(ROOT_BITS, maxlen))
    return out, min(ROOT_BITS, maxlen)


def emit_array(f, ctype, name, values, per_line=12):
    f.write('const %s %s[%d] = {\n' % (ctype, name, len(values)))
    for i in range(0, len(values), per_line):
        f.write('    ' + ', '.join(str(v) for v in values[i:i + per_line]) + ',\n')
    f.write('};\n')


def q(value, bits):
    return int(round(value * (1 << bits)))


# Synthesis window, first half (0..256), in units of 2^-16; the window is
# symmetric about 256 and changes sign every 64 taps.
WINDOW_HALF = [
    0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11, -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53, -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154, -161, -169, -176, -183, -190, -196, -202, -208,
    -213, -218, -222, -225, -227, -228, -228, -227, -224, -221, -215, -208, -200, -189, -177, -163,
    -146, -127, -106, -83, -57, -29, 2, 36, 72, 111, 153, 197, 244, 294, 347, 401,
    459, 519, 581, 645, 711, 779, 848, 919, 991, 1064, 1137, 1210, 1283, 1356, 1428, 1498,
    1567, 1634, 1698, 1759, 1817, 1870, 1919, 1962, 2001, 2032, 2057, 2075, 2085, 2087, 2080, 2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    -6574, -5959, -5288, -4561, -3776, -2935, -2037, -1082, -70, 998, 2122, 3300, 4533, 5818, 7154, 8540,
    9975, 11455, 12980, 14548, 16155, 17799, 19478, 21189, 22929, 24694, 26482, 28289, 30112, 31947, 33791, 35640,
    37489, 39336, 41176, 43006, 44821, 46617, 48390, 50137, 51853, 53534, 55178, 56778, 58333, 59838, 61289, 62684,
    64019, 65290, 66494, 67629, 68692, 69679, 70590, 71420, 72169, 72835, 73415, 73908, 74313, 74630, 74856, 74992,
    75038]


def main():
    out = open('src/sound/mpeg_tables.cpp', 'w')
    out.write('// Generated by tools/make_mpeg_tables.py: do not edit by hand.\n')
    out.write('// Constant tables of the MPEG audio decoder, all integers.\n')
    out.write('#include "sound/mpeg_tables.h"\n\nnamespace vok::mpeg {\n\n')

    # Huffman lookups.
    offsets = {}
    root = {}
    flat = []
    for number in sorted(HUFF):
        xsize, codes, lengths = HUFF[number]
        check_code(number, codes, lengths)
        table, bits = build_lookup(xsize, codes, lengths, number >= 32)
        offsets[number] = len(flat)
        root[number] = bits
        flat.extend(table)
    emit_array(out, 'uint16_t', 'kHuffmanLookup', flat)
    # Per table number 0..33: start in kHuffmanLookup, root bits, linbits.
    linbits = {16: 1, 17: 2, 18: 3, 19: 4, 20: 6, 21: 8, 22: 10, 23: 13,
               24: 4, 25: 5, 26: 6, 27: 7, 28: 8, 29: 9, 30: 11, 31: 13}
    entries = []
    for t in range(34):
        base = t
        if 16 <= t <= 23:
            base = 16
        elif 24 <= t <= 31:
            base = 24
        if base in offsets:
            entries.append('{%d, %d, %d}' % (offsets[base], root[base], linbits.get(t, 0)))
        else:
            entries.append('{0, 0, 0}')
    out.write('const HuffmanTableInfo kHuffmanTables[34] = {\n    ' + ',\n    '.join(entries) + ',\n};\n')

    # n^(4/3) = mantissa * 2^(exponent - 30), mantissa in [2^30, 2^31).
    mant, expo = [0], [0]
    for n in range(1, 8207):
        v = n ** (4.0 / 3.0)
        e = math.floor(math.log2(v))
        m = int(round(v / 2.0 ** e * (1 << 30)))
        if m >= (1 << 31):
            m >>= 1
            e += 1
        mant.append(m)
        expo.append(e)
    emit_array(out, 'uint32_t', 'kPow43Mantissa', mant)
    emit_array(out, 'int8_t', 'kPow43Exponent', expo, 32)
    emit_array(out, 'uint32_t', 'kQuarterPower', [q(2.0 ** (k / 4.0), 30) for k in range(4)])
    emit_array(out, 'uint32_t', 'kSmallPow43', [q(n ** (4.0 / 3.0) * 2.0 ** (f / 4.0), 24) for f in range(4) for n in range(16)], 8)

    # Fast 36-point IMDCT through an 18-point DCT-IV: pre-scale by
    # 1/(2 cos(pi (2k+1) / 72)), split into two 9-point DCT-IIs with
    # 1/(2 cos(pi (2k+1) / 36)), each using its even/odd symmetry.
    emit_array(out, 'int64_t', 'kImdctPrescale', [q(1 / (2 * math.cos(math.pi * (2 * k + 1) / 72)), 30) for k in range(18)], 6)
    emit_array(out, 'int64_t', 'kImdctSplit', [q(1 / (2 * math.cos(math.pi * (2 * k + 1) / 36)), 30) for k in range(9)], 6)
    even = [q(math.cos(math.pi * (2 * k + 1) * m / 18), 30) for m in (0, 2, 4, 6, 8) for k in range(4)]
    odd = [q(math.cos(math.pi * (2 * k + 1) * m / 18), 30) for m in (1, 3, 5, 7) for k in range(4)]
    emit_array(out, 'int32_t', 'kDct9Even', even, 4)
    emit_array(out, 'int32_t', 'kDct9Odd', odd, 4)
    # Fast 12-point IMDCT the same way: a 6-point DCT-IV from a pre-scaled
    # 6-point DCT-II split into two 3-point halves.
    emit_array(out, 'int64_t', 'kShortPrescale', [q(1 / (2 * math.cos(math.pi * (2 * k + 1) / 24)), 30) for k in range(6)], 6)
    emit_array(out, 'int64_t', 'kShortSplit', [q(1 / (2 * math.cos(math.pi * (2 * k + 1) / 12)), 30) for k in range(3)], 6)
    windows = []
    for block_type in range(4):
        for i in range(36):
            if block_type == 0:
                w = math.sin(math.pi / 36 * (i + 0.5))
            elif block_type == 1:
                w = (math.sin(math.pi / 36 * (i + 0.5)) if i < 18 else 1.0 if i < 24
                     else math.sin(math.pi / 12 * (i - 18 + 0.5)) if i < 30 else 0.0)
            elif block_type == 3:
                w = (0.0 if i < 6 else math.sin(math.pi / 12 * (i - 6 + 0.5)) if i < 12
                     else 1.0 if i < 18 else math.sin(math.pi / 36 * (i + 0.5)))
            else:
                w = math.sin(math.pi / 12 * (i + 0.5)) if i < 12 else 0.0
            windows.append(q(w, 30))
    emit_array(out, 'int32_t', 'kImdctWindow', windows, 6)
    ci = [-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037]
    emit_array(out, 'int32_t', 'kAliasCs', [q(1 / math.sqrt(1 + c * c), 30) for c in ci])
    emit_array(out, 'int32_t', 'kAliasCa', [q(c / math.sqrt(1 + c * c), 30) for c in ci])
    # Intensity stereo, MPEG-1: left and right factors for positions 0..6.
    isl, isr = [], []
    for p in range(7):
        if p == 6:
            l, r = 1.0, 0.0
        else:
            t = math.tan(p * math.pi / 12)
            l, r = t / (1 + t), 1 / (1 + t)
        isl.append(q(l, 30))
        isr.append(q(r, 30))
    emit_array(out, 'int32_t', 'kIntensityLeft', isl)
    emit_array(out, 'int32_t', 'kIntensityRight', isr)
    # Intensity stereo, MPEG-2: io^k for both intensity scales, k = 0..31.
    lsf = []
    for scale in range(2):
        io = 2.0 ** (-(scale + 1) / 4.0)
        lsf.extend(q(io ** k, 30) for k in range(32))
    emit_array(out, 'int32_t', 'kIntensityLsf', lsf, 8)

    # Synthesis: cosine-transform constants 1/cos((2k+1) pi / 2N) as 12-bit
    # fractions, for N = 32, 16, 8, 4, 2 in that order.
    dct = []
    for n in (32, 16, 8, 4, 2):
        for k in range(n // 2):
            dct.append(q(1 / math.cos((2 * k + 1) * math.pi / (2 * n)), 12))
    emit_array(out, 'int32_t', 'kSynthesisCosine', dct)
    # The same constants as 24-bit fractions for the fine variant, whose
    # transform runs in 64 bits.
    dct_fine = []
    for n in (32, 16, 8, 4, 2):
        for k in range(n // 2):
            dct_fine.append(q(1 / math.cos((2 * k + 1) * math.pi / (2 * n)), 24))
    emit_array(out, 'int32_t', 'kSynthesisCosineFine', dct_fine, 8)
    window = []
    for i in range(512):
        v = WINDOW_HALF[i] if i <= 256 else WINDOW_HALF[512 - i]
        if (i // 64) % 2 == 1:
            v = -v
        window.append(v)
    # The window in 14 fractional bits (the table above has 16).
    w14 = [(v + 2) >> 2 if v >= 0 else -((-v + 2) >> 2) for v in window]
    emit_array(out, 'int16_t', 'kSynthesisWindow', w14, 16)
    emit_array(out, 'int32_t', 'kSynthesisWindowFine', window, 16)
    worst = max(sum(abs(w14[j + 32 * i]) for i in range(16)) for j in range(32))
    out.write('// Largest sum of |window| over the 16 taps of one output: %d.\n' % worst)

    # Layers I and II: scale factors 2^(1 - i/3) in Q29 and 1/levels in Q31.
    emit_array(out, 'uint32_t', 'kLayer12Scale', [q(2.0 ** (1 - i / 3.0), 29) for i in range(63)] + [0], 8)
    out.write('\n} // namespace vok::mpeg\n')
    print('window worst sum', worst, 'huffman entries', len(flat))

    # The code words themselves, for the tests' frame writer.
    codes = open('tests/support/mpeg_huffman_codes.inc', 'w')
    codes.write('// Generated by tools/make_mpeg_tables.py: layer III Huffman code words and\n')
    codes.write('// lengths, row-major [x][y] (count1 tables: index v*8+w*4+x*2+y).\n')
    for number in sorted(HUFF):
        xsize, words, lengths = HUFF[number]
        codes.write('const uint16_t kCodes%d[%d] = {%s};\n' % (number, len(words), ', '.join(map(str, words))))
        codes.write('const uint8_t kLengths%d[%d] = {%s};\n' % (number, len(lengths), ', '.join(map(str, lengths))))
    codes.write('struct CodeTable { int size; const uint16_t* codes; const uint8_t* lengths; };\n')
    entries = []
    for t in range(34):
        base = 16 if 16 <= t <= 23 else 24 if 24 <= t <= 31 else t
        if base in HUFF:
            entries.append('{%d, kCodes%d, kLengths%d}' % (HUFF[base][0], base, base))
        else:
            entries.append('{0, nullptr, nullptr}')
    codes.write('const CodeTable kCodeTables[34] = {\n    ' + ',\n    '.join(entries) + ',\n};\n')


main()
