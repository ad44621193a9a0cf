/*
 * Grammar of the xdot reader, for the LALR(1) parser generator "lemon".
 * xdot_grammar.cpp and xdot_grammar.h are generated from this file and kept
 * in the tree, so the build needs no generator.  To regenerate:
 *   cd graph && lemon -q xdot_grammar.y && mv xdot_grammar.c xdot_grammar.cpp
 *
 * Values: STRING tokens are heap texts owned by the parse; attribute lists
 * are keyValue chains; a few symbols are small integers.  Every symbol that
 * owns memory has a destructor, so a failed parse frees what its stack held.
 */
%name xdotParse
%token_prefix XDOT_
%extra_argument { xdotParseContext *ctx }
%token_type { char * }
%token_destructor { free($$); (void)ctx; }
%default_type { int }
%start_symbol graph
%stack_size 100

%include {
#include "graph/xdot.h"

#include "framework/log.h"

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>

LOG_MODULE("graph", LOG_ERR | LOG_WARN);

static void applyAttrStmt(xdotParseContext *ctx, int target, keyValueChain *chain);
static void applyNodeStmt(xdotParseContext *ctx, const char *name, keyValueChain *chain);
static void applyEdgeStmt(xdotParseContext *ctx, const char *from, const char *to, keyValueChain *chain);
static keyValueChain *prependPair(xdotParseContext *ctx, keyValueChain *chain, char *key, char *value);
static int portNumber(const char *text);
}

%token BRACKET_ST BRACKET_EN DIGRAPH GRAPH STRICT STRING SEMICOLON EQUAL SQ_ST_BRACKET SQ_EN_BRACKET
       NODE EDGE COLON EDGE_OP SUBGRAPH COMMA.

%syntax_error {
    (void)yymajor;
    (void)yyminor;
    if (ctx->ok)
        logWarnAs("yy_parse_failed", "Parser failed");
    ctx->ok = 0;
}
%parse_failure {
    if (ctx->ok)
        logWarnAs("yy_parse_failed", "Parser failed");
    ctx->ok = 0;
}
%stack_overflow {
    logWarnAs("yy_parse_failed", "Parser failed: more than %d stack entries", XDOT_STACK_SIZE);
    ctx->ok = 0;
    ctx->overflowed = 1; /* the token being given is dropped unfreed: the scanner frees it */
}

%type id { char * }
%destructor id { free($$); }
%type opt_id { char * }
%destructor opt_id { free($$); }
%type node_id { char * }
%destructor node_id { free($$); }
%type edge_end { char * }
%destructor edge_end { free($$); }
%type edgeRHS { char * }
%destructor edgeRHS { free($$); }
%type opt_edgeRHS { char * }
%destructor opt_edgeRHS { free($$); }
%type a_list { keyValueChain * }
%destructor a_list { if ($$) keyValue_chainFree($$); }
%type opt_a_list { keyValueChain * }
%destructor opt_a_list { if ($$) keyValue_chainFree($$); }
%type attr_list { keyValueChain * }
%destructor attr_list { if ($$) keyValue_chainFree($$); }
%type opt_attr_list { keyValueChain * }
%destructor opt_attr_list { if ($$) keyValue_chainFree($$); }

graph ::= opt_strict graph_type opt_id(I) BRACKET_ST stmt_list BRACKET_EN. { free(I); }

graph_type(A) ::= DIGRAPH. { A = 0; }
graph_type(A) ::= GRAPH. { A = 1; }
opt_strict(A) ::= STRICT. { A = 1; }
opt_strict(A) ::= . { A = 0; }
opt_id(A) ::= id(B). { A = B; }
opt_id(A) ::= . { A = nullptr; }
id(A) ::= STRING(B). { A = B; }

stmt_list ::= stmt_list stmt.
stmt_list ::= stmt_list stmt SEMICOLON.
stmt_list ::= .

stmt ::= attr_stmt.
stmt ::= node_stmt.
stmt ::= edge_stmt.
stmt ::= subgraph.
stmt ::= id(A) EQUAL id(B). { free(A); free(B); }

attr_stmt ::= attr_target(T) SQ_ST_BRACKET opt_a_list(L) SQ_EN_BRACKET. { applyAttrStmt(ctx, T, L); }
attr_target(A) ::= GRAPH. { A = 0; }
attr_target(A) ::= NODE. { A = 1; }
attr_target(A) ::= EDGE. { A = 2; }

attr_list(A) ::= SQ_ST_BRACKET opt_a_list(L) SQ_EN_BRACKET opt_attr_list(M). {
    if (L && M) {
        keyValue_chainMerge(L, M);
        A = L;
    } else {
        A = L ? L : M;
    }
}

a_list(A) ::= id(K) EQUAL id(V) opt_comma opt_a_list(L). { A = prependPair(ctx, L, K, V); }

node_stmt ::= node_id(N) opt_attr_list(L). { applyNodeStmt(ctx, N, L); free(N); }
node_id(A) ::= id(B) opt_port. { A = B; }
port(A) ::= port_location(B). { A = B; }
port_location(A) ::= COLON id(B). { A = portNumber(B); free(B); }

edge_stmt ::= edge_end(F) edgeRHS(T) opt_attr_list(L). { applyEdgeStmt(ctx, F, T, L); free(F); free(T); }
edge_end(A) ::= node_id(B). { A = B; }
edge_end(A) ::= subgraph. { A = nullptr; }
edgeRHS(A) ::= edgeop edge_end(B) opt_edgeRHS(C). { A = B; free(C); }
edgeop ::= EDGE_OP.

subgraph ::= subgraph_hdr BRACKET_ST stmt_list BRACKET_EN.
subgraph_hdr ::= SUBGRAPH id(A). { free(A); }
subgraph_hdr ::= SUBGRAPH.
subgraph_hdr ::= .

opt_a_list(A) ::= a_list(B). { A = B; }
opt_a_list(A) ::= . { A = nullptr; }
opt_attr_list(A) ::= attr_list(B). { A = B; }
opt_attr_list(A) ::= . { A = nullptr; }
opt_comma ::= COMMA.
opt_comma ::= .
opt_edgeRHS(A) ::= edgeRHS(B). { A = B; }
opt_edgeRHS(A) ::= . { A = nullptr; }
opt_port(A) ::= port(B). { A = B; }
opt_port(A) ::= . { A = 0; }

%code {
/* A graph, node or edge default statement.  The model takes the chain when
 * it returns 0; otherwise it is still ours to free. */
static void applyAttrStmt(xdotParseContext *ctx, int target, keyValueChain *chain)
{
    int rc;
    if (target == 0) {
        if (ctx->createMode && !ctx->root)
            ctx->root = graph_addRoot();
        rc = graph_addGraph(ctx->view, chain, ctx->createMode, ctx->root);
    } else if (target == 1) {
        rc = graph_setNodeAttr(nullptr, chain, ctx->view, ctx->createMode, ctx->root);
    } else {
        rc = graph_setEdgeAttr(nullptr, nullptr, chain, ctx->view, ctx->createMode, ctx->root);
    }
    if (rc < 0 && chain)
        keyValue_chainFree(chain);
}

static void applyNodeStmt(xdotParseContext *ctx, const char *name, keyValueChain *chain)
{
    if (chain && graph_setNodeAttr(name, chain, ctx->view, ctx->createMode, ctx->root) < 0)
        keyValue_chainFree(chain);
}

static void applyEdgeStmt(xdotParseContext *ctx, const char *from, const char *to, keyValueChain *chain)
{
    if (chain && graph_setEdgeAttr(from, to, chain, ctx->view, ctx->createMode, ctx->root) < 0)
        keyValue_chainFree(chain);
}

/* Lists reduce from their end, so prepending keeps the pairs in text order.
 * The two token texts become the entry's own strings. */
static keyValueChain *prependPair(xdotParseContext *ctx, keyValueChain *chain, char *key, char *value)
{
    if (!chain)
        chain = keyValue_chainNew(0);
    keyValue *entry = chain ? keyValue_new() : nullptr;
    if (!entry) {
        free(key);
        free(value);
        logErrorAs("xdot_parse_cq", "Out of memory");
        ctx->ok = 0;
        return chain;
    }
    entry->key = key;
    entry->value = value;
    keyValue_chainAppend(chain, entry);
    return chain;
}

static int portNumber(const char *text)
{
    long n = strtol(text, nullptr, 10);
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : (int)n;
}
}
