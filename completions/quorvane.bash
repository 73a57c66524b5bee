# SPDX-License-Identifier: Apache-2.0
# bash completion for quorvane                              -*- shell-script -*-
#
# The program computes the candidates itself (QUORVANE_COMPLETION=1): this script only passes
# it the words up to the cursor, unquoted without evaluating them, and falls back to file names
# where the program offers nothing (option values are paths, but for the key size).

# Removes one level of shell quoting from $1 without expanding anything; result in REPLY.
_quorvane_unquote() {
  local s=$1 out='' c quote='' i n=${#1}
  for ((i = 0; i < n; i++)); do
    c=${s:i:1}
    if [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=''; else out+=$c; fi
    elif [[ $quote == '"' ]]; then
      if [[ $c == '"' ]]; then
        quote=''
      elif [[ $c == '\' && $((i + 1)) -lt $n && ${s:i+1:1} == [\$\`\"\\] ]]; then
        out+=${s:i+1:1}
        ((i++))
      else
        out+=$c
      fi
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c
    elif [[ $c == '\' ]]; then
      if ((i + 1 < n)); then
        out+=${s:i+1:1}
        ((i++))
      fi
    else
      out+=$c
    fi
  done
  REPLY=$out
}

_quorvane() {
  local cur words cword
  if declare -F _init_completion >/dev/null 2>&1; then
    # Keep "--opt=value" whole: the program must see the word as typed.
    _init_completion -n =: || return
  else
    # Plain bash splits "--opt=value" at "=" into three words: put them back together, as
    # _init_completion -n = does, where nothing separates them on the line.
    local j w gap pos=0
    words=()
    cword=0
    for ((j = 0; j <= COMP_CWORD && j < ${#COMP_WORDS[@]}; j++)); do
      w=${COMP_WORDS[j]}
      gap=0
      while [[ ${COMP_LINE:pos:1} == [[:blank:]] ]]; do
        ((pos++))
        gap=1
      done
      ((pos += ${#w}))
      if ((j == COMP_CWORD)); then
        w=${w:0:$((COMP_POINT - ${#COMP_LINE} + ${#COMP_WORDS[COMP_CWORD]}))}
      fi
      if ((j > 0 && !gap)) && [[ ${words[-1]} == -* && ($w == = || ${words[-1]} == *=) ]]; then
        words[-1]+=$w
      else
        words+=("$w")
      fi
    done
    cword=$((${#words[@]} - 1))
    cur=${words[cword]}
  fi

  local prog
  _quorvane_unquote "${words[0]}"
  prog=$REPLY
  [[ $prog == '~/'* ]] && prog=$HOME/${prog#'~/'}
  if [[ $prog != */* ]]; then
    prog=$(type -P -- "$prog") || return
  fi
  [[ -x $prog ]] || return

  local -a args=()
  local i
  for ((i = 1; i < cword; i++)); do
    _quorvane_unquote "${words[i]}"
    args+=("$REPLY")
  done
  _quorvane_unquote "$cur"
  args+=("$REPLY")

  local IFS=$'\n'
  local -a candidates
  candidates=($(QUORVANE_COMPLETION=1 "$prog" "${args[@]}" </dev/null 2>/dev/null))
  if ((${#candidates[@]})); then
    COMPREPLY=("${candidates[@]}")
    return
  fi

  # Nothing offered: a path, unless the word is the key size, which is a number.
  local value=$REPLY
  local previous=${words[cword - 1]}
  [[ $previous == -s || $previous == --key-size || $value == -s* || $value == --key-size=* ]] &&
    return
  # After "--opt=" only the value is replaced.
  [[ $value == --*=* ]] && value=${value#*=}
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$value"))
}

complete -F _quorvane quorvane
