#& encoding=UTF-8
