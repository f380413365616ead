# Writes the stubs of runtime/platform/gui_libraries.cmake from its input:
# for each library a line "@library SONAME", then the library's dynamic
# symbols as `nm -D --defined-only` lists them. The first library to export
# a name keeps it.
BEGIN { libs = 0; count = 0 }
$1 == "@library" { sonames[libs++] = $2; next }
NF == 3 && ($2 == "T" || $2 == "W" || $2 == "i") && $3 ~ /^[A-Za-z_][A-Za-z0-9_]*$/ {
    # The libraries' own start and end code are not calls the program makes.
    if ($3 == "_init" || $3 == "_fini" || ($3 in seen)) next
    seen[$3] = 1
    names[count] = $3
    lib_of[count++] = libs - 1
}
END {
    print "// Made by runtime/platform/gui_libraries.cmake: do not edit."
    print "// " count " functions of the libraries loaded at first use."
    print "__asm__(R\"(\n  .pushsection .text"
    for (i = 0; i < count; i++) {
        n = names[i]
        printf "  .globl %s\n  .type %s, @function\n  .p2align 4\n%s:\n", n, n, n
        printf "  endbr64\n  movq oru_lazy_slots+%d(%%rip), %%r11\n  testq %%r11, %%r11\n  jz 1f\n  jmp *%%r11\n", i * 8
        printf "1:\n  movl $%d, %%r11d\n  jmp oru_lazy_enter\n", i
    }
    # The common first call: the six integer and eight vector argument
    # registers, %rax (a variadic call's count of vector registers) and %r10
    # are kept around the resolver, and the stack is left as the caller made
    # it, so arguments passed on it are found where the function expects them.
    print "  .globl oru_lazy_enter\n  .hidden oru_lazy_enter\n  .type oru_lazy_enter, @function\n  .p2align 4"
    print "oru_lazy_enter:\n  endbr64\n  pushq %rbp\n  movq %rsp, %rbp\n  subq $192, %rsp"
    split("rdi rsi rdx rcx r8 r9 rax r10", gp, " ")
    for (r = 1; r <= 8; r++) printf "  movq %%%s, %d(%%rsp)\n", gp[r], (r - 1) * 8
    for (r = 0; r < 8; r++) printf "  movdqu %%xmm%d, %d(%%rsp)\n", r, 64 + r * 16
    print "  movl %r11d, %edi\n  call oru_lazy_resolve@PLT\n  movq %rax, %r11"
    for (r = 1; r <= 8; r++) printf "  movq %d(%%rsp), %%%s\n", (r - 1) * 8, gp[r]
    for (r = 0; r < 8; r++) printf "  movdqu %d(%%rsp), %%xmm%d\n", 64 + r * 16, r
    print "  movq %rbp, %rsp\n  popq %rbp\n  jmp *%r11"
    print "  .popsection\n  .pushsection .bss\n  .globl oru_lazy_slots\n  .hidden oru_lazy_slots\n  .p2align 3\noru_lazy_slots:\n  .zero " count * 8
    # The tables hold offsets, not addresses, so that they need no relocation.
    print "  .popsection\n  .pushsection .rodata\n  .globl oru_lazy_library_of\n  .hidden oru_lazy_library_of\noru_lazy_library_of:"
    for (i = 0; i < count; i++) print "  .byte " lib_of[i]
    print "  .p2align 2\n  .globl oru_lazy_name_at\n  .hidden oru_lazy_name_at\noru_lazy_name_at:"
    for (i = 0; i < count; i++) print "  .long .Lname" i " - oru_lazy_names"
    print "  .globl oru_lazy_names\n  .hidden oru_lazy_names\noru_lazy_names:"
    for (i = 0; i < count; i++) print ".Lname" i ": .asciz \"" names[i] "\""
    print "  .globl oru_lazy_library_names\n  .hidden oru_lazy_library_names\noru_lazy_library_names:"
    for (l = 0; l < libs; l++) print "  .asciz \"" sonames[l] "\""
    print "  .byte 0\n  .popsection\n)\");"
    print "extern \"C\" const unsigned oru_lazy_count = " count ";"
    print "extern \"C\" const unsigned oru_lazy_library_count = " libs ";"
}
