/*
 * The xdot reader: reads the layout tool's xdot output for one view back into
 * the graph model, and the draw-attribute selectors that keep the drawing
 * operations the drawer uses.
 *
 * A hand-written scanner feeds a table-driven LALR(1) parser (generated from
 * xdot_grammar.y).  Each graph, node and edge attribute statement becomes one
 * call into the model with a keyValue chain of the statement's attributes;
 * the model stores the chain per record and view and rebuilds the record's
 * drawInfo through the selectors below.
 *
 * Input is untrusted text: every read is bounded by the length of the input,
 * malformed text ends the parse with a logged error and result 2, never a
 * crash.  Log module "graph".  GUI thread only; the reader takes no lock.
 */
#pragma once

#include "framework/graph_model.h"

#include <cstddef>
#include <cstdio>

/* The parser's extra argument. */
struct xdotParseContext {
    int ok;         /* 1 until the parse fails */
    int view;       /* graph id 1-8 */
    int createMode; /* 1: create roots and nodes from the file */
    graphRoot *root;
    int overflowed; /* set when the stack overflowed: the token given was dropped */
};

enum {
    XDOT_TOKEN_SIZE = 512, /* a token holds at most 511 characters */
    XDOT_STACK_SIZE = 100,
};

/*
 * Parses one xdot text: the block text[0..size) when text is given, else the
 * whole of the open file (size is then only the first buffer's size, as
 * graph_loadXDOT passes the file size plus one).  *root (may hold NULL) is
 * where the statements apply and receives the root at the end.  1 when the
 * input parsed completely, 2 otherwise.
 */
int xdot_parse_cq(const char *text, size_t size, FILE *file, int view, int createMode, graphRoot **root);

/* Makes the model use the selectors below; xdot_parse_cq calls it itself. */
void xdot_installSelectors(void);

int SelectPos(const char *value, drawInfo *info);
int SelectWidth(const char *value, drawInfo *info);
int SelectHeight(const char *value, drawInfo *info);
int SelectDraw(const char *value, drawInfo *info);
int SelectLDraw(const char *value, drawInfo *info);
int SelectHDraw(const char *value, drawInfo *info);
int SelectBB(const char *value, drawInfo *info);

/* ---- the generated parser (xdot_grammar.cpp) ---- */
void *xdotParserAlloc(void);
void xdotParse(void *parser, int tokenCode, char *tokenText, xdotParseContext *ctx);
void xdotParserFree(void *parser);
