# Writes the x86-64 entry stubs of a lazily bound shared library: one global function per
# function the library exports. Each stub jumps through its slot; a slot first points at the
# binder, which opens the library, looks the name up and stores the real address in the slot.
# Run as: cmake -DNM=<nm> -DOBJDUMP=<objdump> -DLIBRARY=<library file> -DOUT=<stubs.S>
#   [-DPREFIX=<symbol prefix>] -P MakeStubs.cmake
# PREFIX names the stubs' own symbols (slots, names, binder), so that several libraries can be
# bound lazily in one program; the library is opened by its SONAME.
if(NOT PREFIX)
  set(PREFIX tsl_lazy)
endif()
get_filename_component(soname "${LIBRARY}" NAME)
if(OBJDUMP)
  execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}" OUTPUT_VARIABLE headers
    RESULT_VARIABLE failed)
  if(NOT failed AND headers MATCHES "SONAME +([^ \n]+)")
    set(soname "${CMAKE_MATCH_1}")
  endif()
endif()
execute_process(COMMAND "${NM}" -D --defined-only --format=posix "${LIBRARY}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not list ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names)
foreach(line IN LISTS lines)
  # "name type value size": only global functions; weak ones (inline functions, template
  # instances) are compiled into every user that needs them.
  # A versioned library lists "name@@VERSION" (and "name@VERSION" for older versions): the stub
  # takes the bare name, which dlsym resolves to the default version.
  if(line MATCHES "^([^ @]+)(@[^ ]*)? T ")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^_(init|fini)$")
      list(APPEND names "${name}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} exports no functions")
endif()

set(stubs "")
set(binders "")
set(slots "")
set(offsets "")
set(strings "")
set(offset 0)
set(index 0)
foreach(name IN LISTS names)
  string(APPEND stubs "  .globl ${name}\n  .type ${name}, @function\n  .p2align 4\n${name}:\n"
    "  .cfi_startproc\n  endbr64\n  jmp *${PREFIX}_slots+${index}*8(%rip)\n  .cfi_endproc\n"
    "  .size ${name}, .-${name}\n")
  string(APPEND binders ".Lbind${index}:\n  endbr64\n  pushq $${index}\n  jmp ${PREFIX}_enter\n")
  string(APPEND slots "  .quad .Lbind${index}\n")
  string(APPEND offsets "  .long ${offset}\n")
  string(APPEND strings "  .asciz \"${name}\"\n")
  string(LENGTH "${name}" length)
  math(EXPR offset "${offset} + ${length} + 1")
  math(EXPR index "${index} + 1")
endforeach()

set(text "# Generated from ${LIBRARY}: do not edit.\n  .text\n${stubs}${binders}
# Saves the argument registers, asks the binder for the address of function number
# (pushed by the binder entry), restores them and jumps there as if called directly.
  .p2align 4
  .type ${PREFIX}_enter, @function
${PREFIX}_enter:
  .cfi_startproc
  .cfi_adjust_cfa_offset 8
  pushq %rdi
  .cfi_adjust_cfa_offset 8
  pushq %rsi
  .cfi_adjust_cfa_offset 8
  pushq %rdx
  .cfi_adjust_cfa_offset 8
  pushq %rcx
  .cfi_adjust_cfa_offset 8
  pushq %r8
  .cfi_adjust_cfa_offset 8
  pushq %r9
  .cfi_adjust_cfa_offset 8
  pushq %rax
  .cfi_adjust_cfa_offset 8
  subq $136, %rsp
  .cfi_adjust_cfa_offset 136
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  movl 192(%rsp), %edi
  call ${PREFIX}_bind
  movq %rax, %r11
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  addq $136, %rsp
  .cfi_adjust_cfa_offset -136
  popq %rax
  .cfi_adjust_cfa_offset -8
  popq %r9
  .cfi_adjust_cfa_offset -8
  popq %r8
  .cfi_adjust_cfa_offset -8
  popq %rcx
  .cfi_adjust_cfa_offset -8
  popq %rdx
  .cfi_adjust_cfa_offset -8
  popq %rsi
  .cfi_adjust_cfa_offset -8
  popq %rdi
  .cfi_adjust_cfa_offset -8
  addq $8, %rsp
  .cfi_adjust_cfa_offset -8
  jmp *%r11
  .cfi_endproc
  .size ${PREFIX}_enter, .-${PREFIX}_enter

  .data
  .p2align 3
  .globl ${PREFIX}_slots
  .hidden ${PREFIX}_slots
${PREFIX}_slots:
${slots}
  .section .rodata
  .p2align 2
  .globl ${PREFIX}_count
  .hidden ${PREFIX}_count
${PREFIX}_count:
  .long ${count}
  .globl ${PREFIX}_name_offsets
  .hidden ${PREFIX}_name_offsets
${PREFIX}_name_offsets:
${offsets}
  .globl ${PREFIX}_names
  .hidden ${PREFIX}_names
${PREFIX}_names:
${strings}
  .globl ${PREFIX}_library
  .hidden ${PREFIX}_library
${PREFIX}_library:
  .asciz \"${soname}\"
  .section .note.GNU-stack,\"\",@progbits
")
# Rewritten only when it changes, so a relinked library with the same exports relinks nothing.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
