/* A qemu-user TCG plug-in (plug-in API version 1) that counts the guest
 * instructions one thread executes between pairs of marker system calls:
 * each pair is one interval (one audio block in bench/arm_counts.cpp), and
 * the table written at exit holds the total, every interval's count and the
 * per-translation-block execution counts (for attributing the total to code).
 *
 *   total <instructions> <fdiv> <fsqrt> <loads> <stores> <simd> <branches> intervals <n>
 *   iv <instructions>                          one line per interval, in order
 *   tb <vaddr> <size> <executions>             one line per block that ran
 *
 * Arguments: sys=<marker syscall number>, out=<file>. Built against the few
 * plug-in declarations in qemu-plugin-min.h of the shared qcount tool. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qemu-plugin-min.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = 1;

typedef struct {
    uint64_t vaddr;
    uint32_t n, fdiv, fsqrt, loads, stores, simd, branches;
    uint64_t hits;
} Block;

static int64_t marker = -1;
static const char *outPath = "qcount.txt";
static volatile int active = -1; /* vcpu being counted, -1 none */
static uint64_t running = 0;     /* instructions of the open interval */
static uint64_t *intervals;
static size_t nintervals, capintervals;
static int markers = 0;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static Block **blocks;
static size_t nblocks, capblocks;

static void onExec(unsigned int vcpu, void *ud) {
    if ((int)vcpu != active) return;
    Block *b = (Block *)ud;
    b->hits++;
    running += b->n;
}

static int startsWith(const char *s, const char *p) { return strncmp(s, p, strlen(p)) == 0; }

static void classify(Block *b, const char *d) {
    char m[32] = {0};
    int i = 0;
    while (d[i] && d[i] != ' ' && i < 31) {
        m[i] = d[i];
        ++i;
    }
    const char *ops = d + i;
    if (strstr(m, "div") && (m[0] == 'f' || startsWith(m, "vdiv"))) b->fdiv++;
    if (strstr(m, "sqrt")) b->fsqrt++;
    if (startsWith(m, "ld") || startsWith(m, "vld") || startsWith(m, "pop") || startsWith(m, "vpop")) b->loads++;
    if (startsWith(m, "st") || startsWith(m, "vst") || startsWith(m, "push") || startsWith(m, "vpush")) b->stores++;
    /* aarch64 arrangements; on arm, NEON data-processing names carry .f32 or .i32 on q/d registers */
    if (strstr(ops, ".4s") || strstr(ops, ".2s") || strstr(ops, ".2d") || strstr(ops, ".16b") || strstr(ops, ".8h") ||
        strstr(ops, ".4h") || strstr(ops, ".8b") || strstr(ops, " q") || strstr(ops, ", q"))
        b->simd++;
    if (m[0] == 'b' || startsWith(m, "cb") || startsWith(m, "tb") || startsWith(m, "ret")) b->branches++;
}

static void onTrans(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    Block *b = calloc(1, sizeof(Block));
    b->vaddr = qemu_plugin_tb_vaddr(tb);
    b->n = (uint32_t)qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < b->n; ++i) {
        char *d = qemu_plugin_insn_disas(qemu_plugin_tb_get_insn(tb, i));
        if (d) {
            classify(b, d);
            free(d);
        }
    }
    pthread_mutex_lock(&lock);
    if (nblocks == capblocks) {
        capblocks = capblocks ? 2 * capblocks : 4096;
        blocks = realloc(blocks, capblocks * sizeof *blocks);
    }
    blocks[nblocks++] = b;
    pthread_mutex_unlock(&lock);
    qemu_plugin_register_vcpu_tb_exec_cb(tb, onExec, QEMU_PLUGIN_CB_NO_REGS, b);
}

static void onSyscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1, uint64_t a2, uint64_t a3,
                      uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8) {
    if (num != marker) return;
    ++markers;
    if (markers % 2 == 1) {
        running = 0;
        active = (int)vcpu;
        return;
    }
    active = -1;
    if (nintervals == capintervals) {
        capintervals = capintervals ? 2 * capintervals : 65536;
        intervals = realloc(intervals, capintervals * sizeof *intervals);
    }
    intervals[nintervals++] = running;
}

static void onExit(qemu_plugin_id_t id, void *p) {
    FILE *f = fopen(outPath, "w");
    if (!f) return;
    uint64_t t[7] = {0};
    for (size_t i = 0; i < nblocks; ++i) {
        Block *b = blocks[i];
        t[0] += b->hits * b->n;
        t[1] += b->hits * b->fdiv;
        t[2] += b->hits * b->fsqrt;
        t[3] += b->hits * b->loads;
        t[4] += b->hits * b->stores;
        t[5] += b->hits * b->simd;
        t[6] += b->hits * b->branches;
    }
    fprintf(f,
            "total %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " intervals %zu\n",
            t[0], t[1], t[2], t[3], t[4], t[5], t[6], nintervals);
    for (size_t i = 0; i < nintervals; ++i) fprintf(f, "iv %" PRIu64 "\n", intervals[i]);
    for (size_t i = 0; i < nblocks; ++i) {
        Block *b = blocks[i];
        if (b->hits) fprintf(f, "tb %" PRIx64 " %u %" PRIu64 "\n", b->vaddr, b->n, b->hits);
    }
    fclose(f);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv) {
    for (int i = 0; i < argc; ++i) {
        if (startsWith(argv[i], "sys="))
            marker = atoll(argv[i] + 4);
        else if (startsWith(argv[i], "out="))
            outPath = strdup(argv[i] + 4);
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, onTrans);
    qemu_plugin_register_vcpu_syscall_cb(id, onSyscall);
    qemu_plugin_register_atexit_cb(id, onExit, NULL);
    return 0;
}
