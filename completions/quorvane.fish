# SPDX-License-Identifier: Apache-2.0
# fish completion for quorvane.
#
# The program computes the candidates itself (QUORVANE_COMPLETION=verbose): this function passes
# it the words up to the cursor, already unquoted by fish, turns its descriptions into fish's,
# and falls back to file names where the program offers nothing.

function __quorvane_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    # The token as typed may still hold quotes or escapes; fish's tokenizer removes them.
    set -l unquoted (string unescape -- $current 2>/dev/null)
    or set unquoted (string trim -c '"\'' -- $current)
    set -l prog $tokens[1]
    string match -q -- '~/*' $prog; and set prog $HOME/(string sub -s 3 -- $prog)
    if not string match -q -- '*/*' $prog
        set prog (command -v -- $prog); or return
    end
    test -x "$prog"; or return

    set -l lines (env QUORVANE_COMPLETION=verbose $prog $tokens[2..-1] $unquoted </dev/null 2>/dev/null)
    if test (count $lines) -gt 0
        for line in $lines
            string replace -r '^(\S+)\s+# ' '$1\t' -- $line
        end
        return
    end

    # Nothing offered: a path, unless it is the key size, a number.
    if contains -- "$tokens[-1]" -s --key-size; or string match -q -r -- '^(-s|--key-size=)' $unquoted
        return
    end
    # After "--opt=" only the value is completed.
    if string match -qr -- '^--[^=]+=' $unquoted
        set -l option (string replace -r '=.*' '=' -- $unquoted)
        for path in (__fish_complete_path (string replace -r '^[^=]*=' '' -- $unquoted))
            echo $option$path
        end
        return
    end
    __fish_complete_path $unquoted
end

complete -c quorvane -f -a '(__quorvane_complete)'
