/* A qemu-user plugin that counts the guest instructions a program executes
 * (every translated block adds its length each time it runs) and prints the
 * total at exit: "insns N". Our speed work on the 32-bit build measures
 * i686 programs with it on machines that cannot run them natively.
 * With the argument "blocks=FILE" it also writes each block's start
 * address, length and runs to FILE ("ADDR INSNS RUNS" in hex and decimal),
 * which profile.sh turns into instructions per function.
 * Only the few entry points used are declared here. */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t plugin_id;
struct plugin_tb;
struct plugin_info;

void qemu_plugin_register_vcpu_tb_trans_cb(plugin_id id, void (*cb)(plugin_id, struct plugin_tb*));
size_t qemu_plugin_tb_n_insns(const struct plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct plugin_tb* tb, int op, void* ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(plugin_id id, void (*cb)(plugin_id, void*), void* userdata);
void qemu_plugin_outs(const char* text);

enum { kInlineAddU64 = 0 };

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static uint64_t executed;

/* One record per translation: a block translated again gets another, and
 * the records of one address are added up at exit. Never freed: the
 * process ends with them. */
struct block {
  uint64_t vaddr, insns, runs;
  struct block* next;
};
static struct block* blocks;
static const char* blocks_path;

static void on_translate(plugin_id id, struct plugin_tb* tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, kInlineAddU64, &executed, qemu_plugin_tb_n_insns(tb));
  if (blocks_path) {
    struct block* b = calloc(1, sizeof *b);
    if (!b) return;
    b->vaddr = qemu_plugin_tb_vaddr(tb), b->insns = qemu_plugin_tb_n_insns(tb), b->next = blocks;
    blocks = b;  /* translation is serialised in qemu-user's single-threaded guests we measure */
    qemu_plugin_register_vcpu_tb_exec_inline(tb, kInlineAddU64, &b->runs, 1);
  }
}

static void on_exit_(plugin_id id, void* userdata) {
  (void)id, (void)userdata;
  char line[64];
  snprintf(line, sizeof line, "insns %" PRIu64 "\n", executed);
  qemu_plugin_outs(line);
  if (!blocks_path) return;
  FILE* f = fopen(blocks_path, "w");
  if (!f) {
    qemu_plugin_outs("insn_count: cannot write the blocks file\n");
    return;
  }
  for (const struct block* b = blocks; b; b = b->next)
    if (b->runs) fprintf(f, "%" PRIx64 " %" PRIu64 " %" PRIu64 "\n", b->vaddr, b->insns, b->runs);
  fclose(f);
}

__attribute__((visibility("default"))) int qemu_plugin_install(plugin_id id, const struct plugin_info* info,
                                                               int argc, char** argv) {
  (void)info;
  for (int i = 0; i < argc; ++i)
    if (!strncmp(argv[i], "blocks=", 7)) blocks_path = strdup(argv[i] + 7);
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit_, NULL);
  return 0;
}
